#include "app/hotkey/key_sources.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/platform/sim_keyboard.h"

namespace tivro::hotkey {
namespace {

using platform::CgEventType;
using platform::CgKeyEvent;

constexpr std::int64_t kSpace = 49;
constexpr std::int64_t kLetterK = 40;

struct Transition {
  std::string combo;
  bool is_press;
  std::string source;
  bool operator==(const Transition&) const = default;
  friend void PrintTo(const Transition& t, std::ostream* os) {
    *os << "{" << t.combo << ", " << (t.is_press ? "press" : "release") << ", " << t.source << "}";
  }
};

class RecordingApp : public toggle_hotkey::HotkeyAppContext {
 public:
  std::expected<void, platform::AppHostError> emit_to_main_json(std::string_view,
                                                                const core::Json&) override {
    return {};
  }
  std::expected<void, platform::AppHostError> emit_to_main_empty(std::string_view) override { return {}; }
  void spawn_cancel_from_hotkey(std::string_view) override {}
  bool agent_conversation_exists() override { return false; }
  void spawn_send_agent_from_hotkey(std::string_view) override {}
  void spawn_close_agent_from_hotkey(std::string_view) override {}
  std::expected<void, platform::AppHostError> emit_to_all_json(std::string_view event,
                                                               const core::Json& payload) override {
    std::lock_guard lock(mutex);
    emitted.emplace_back(std::string(event), payload.is_string() ? payload.get<std::string>() : "");
    return {};
  }
  void spawn_escape_cancel_from_tap(std::string_view source) override {
    std::lock_guard lock(mutex);
    cancels.emplace_back(source);
  }
  void spawn_close_reply_from_escape() override {
    std::lock_guard lock(mutex);
    ++reply_closes;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::string> cancels;
  int reply_closes = 0;
};

class KeySources : public ::testing::Test {
 protected:
  void SetUp() override {
    handles.context = std::make_shared<UnifiedHotkeyContext>();
    handles.context->app_handle = app;
    handles.handler = [this](UnifiedHotkeyContext&, UnifiedKeyState& state, bool is_press,
                             std::string_view source) {
      std::lock_guard lock(mutex);
      transitions.push_back({state.to_string(), is_press, std::string(source)});
    };
    handles.startup->with([](SourceStartup& s) { s.monitoring_active = true; });
    hid_handles = handles;
  }

  void start_tap() {
    tap_thread =
        std::jthread([this](std::stop_token stop) { run_event_tap_thread(keyboard, handles, stop); });
    ASSERT_TRUE(keyboard.wait_for_sources(1, 0));
  }
  void start_hid() {
    hid_thread = std::jthread([this](std::stop_token stop) { run_hid_thread(keyboard, hid_handles, stop); });
    ASSERT_TRUE(keyboard.wait_for_sources(0, 1));
  }
  void bind(const std::string& action, const std::string& combo, ActionHotkeyMode mode) {
    handles.context->actions->with([&](auto& m) { m[action] = ActionHotkeyBinding{combo, mode}; });
  }
  // Posts the events and returns which of them reached the focused application.
  std::vector<bool> type(const std::vector<CgKeyEvent>& events) {
    std::vector<bool> reached;
    for (const auto& e : events) {
      auto before = keyboard.delivered_to_app().size();
      keyboard.post(e);
      EXPECT_TRUE(keyboard.wait_until_idle());
      reached.push_back(keyboard.delivered_to_app().size() > before);
    }
    return reached;
  }
  std::vector<Transition> seen() {
    std::lock_guard lock(mutex);
    return transitions;
  }
  void hid(std::uint32_t page, std::uint32_t usage, std::int64_t value) {
    keyboard.post_hid({platform::kIOReturnSuccess, page, usage, value});
    ASSERT_TRUE(keyboard.wait_until_idle());
  }

  platform::SimKeyboard keyboard;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  KeySourceHandles handles;
  KeySourceHandles hid_handles;
  std::mutex mutex;
  std::vector<Transition> transitions;
  std::jthread tap_thread;
  std::jthread hid_thread;
};

CgKeyEvent flags(std::uint64_t f) {
  return {CgEventType::FlagsChanged, 0, f, 0, 0};
}
CgKeyEvent down(std::int64_t code, std::uint64_t f = 0, std::int64_t repeat = 0) {
  return {CgEventType::KeyDown, code, f, repeat, 0};
}
CgKeyEvent up(std::int64_t code, std::uint64_t f = 0) {
  return {CgEventType::KeyUp, code, f, 0, 0};
}

TEST_F(KeySources, HotkeyEventsAreSwallowedAndOthersPass) {
  bind("toggle", "⌘⇧Space", ActionHotkeyMode::Toggle);
  bind("hold", "Fn", ActionHotkeyMode::Hold);
  bind("agent", "⌘K", ActionHotkeyMode::Toggle);  // never swallowed by this rule
  start_tap();
  const auto cmd_shift = kFlagMaskCommand | kFlagMaskShift;
  EXPECT_EQ(type({flags(kFlagMaskSecondaryFn), flags(0)}), (std::vector<bool>{false, false}));
  EXPECT_EQ(type({flags(cmd_shift), down(kSpace, cmd_shift), up(kSpace, cmd_shift), flags(0)}),
            (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(type({down(kSpace), up(kSpace)}), (std::vector<bool>{true, true}));
  EXPECT_EQ(type({flags(kFlagMaskCommand), down(kLetterK, kFlagMaskCommand)}),
            (std::vector<bool>{true, true}));
}

// The application must see the release of every key it saw go down, or that key stays held there.
TEST_F(KeySources, AReleaseIsSwallowedOnlyWhenItsPressWas) {
  bind("toggle", "⌘⇧Space", ActionHotkeyMode::Toggle);
  bind("hold", "⌃⌥", ActionHotkeyMode::Hold);
  start_tap();
  const auto ctrl_alt = kFlagMaskControl | kFlagMaskAlternate;
  const auto cmd_shift = kFlagMaskCommand | kFlagMaskShift;
  struct Case {
    const char* name;
    bool hold_active;
    std::vector<CgKeyEvent> events;
    std::vector<bool> reached;
  };
  const Case cases[] = {
      {"hold chord: Control seen going down, so its release passes; Option's does not",
       true,
       {flags(kFlagMaskControl), flags(ctrl_alt), flags(kFlagMaskAlternate), flags(0)},
       {true, false, true, false}},
      {"hold chord pressed Option first and released in the same order",
       true,
       {flags(kFlagMaskAlternate), flags(ctrl_alt), flags(kFlagMaskControl), flags(0)},
       {true, false, true, false}},
      {"a key typed during a hold reaches the application down and up",
       true,
       {down(kLetterK), up(kLetterK)},
       {true, true}},
      {"toggle chord: Command released before Space",
       false,
       {flags(cmd_shift), down(kSpace, cmd_shift), flags(kFlagMaskShift), up(kSpace, kFlagMaskShift),
        flags(0)},
       {true, false, true, true, true}},
      {"toggle chord released key first: the swallowed Space release stays swallowed",
       false,
       {flags(cmd_shift), down(kSpace, cmd_shift), up(kSpace, cmd_shift), flags(0)},
       {true, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handles.context->hold_active->set(c.hold_active);
    EXPECT_EQ(type(c.events), c.reached);
  }
}

// Fn has a system action of its own on release: a hold on Fn keeps swallowing the release even when
// the HID source saw the press first and the tap had no press of its own to swallow.
TEST_F(KeySources, AFnHotkeyReleaseIsSwallowedEvenWhenHidSawThePressFirst) {
  bind("hold", "Fn", ActionHotkeyMode::Hold);
  start_tap();
  auto hid_fn = [&](bool down) {
    std::lock_guard lock(*handles.context->key_state_mutex);
    handles.context->key_state->hid_fn = down;
    handles.context->key_state->fn_pressed = down || handles.context->key_state->flags_fn;
  };
  hid_fn(true);
  EXPECT_EQ(type({flags(kFlagMaskSecondaryFn)}), std::vector<bool>{true});  // no transition: passes
  hid_fn(false);
  EXPECT_EQ(type({flags(0)}), std::vector<bool>{false});
}

TEST_F(KeySources, SelfGeneratedEventsPassWithoutTouchingState) {
  bind("hold", "Fn", ActionHotkeyMode::Hold);
  start_tap();
  auto own = flags(kFlagMaskSecondaryFn);
  own.source_pid = keyboard.own_pid();
  EXPECT_EQ(type({own}), std::vector<bool>{true});
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(*handles.context->key_state, UnifiedKeyState{});
}

TEST_F(KeySources, FlagTransitionsReachTheHandlerReleasesFirst) {
  start_tap();
  type({flags(kFlagMaskShift), flags(kFlagMaskCommand)});
  // Each call sees the state after the whole event: the Shift release already shows Command held.
  EXPECT_EQ(seen(), (std::vector<Transition>{{"⇧", true, "cg"}, {"⌘", false, "cg"}, {"⌘", true, "cg"}}));
}

TEST_F(KeySources, CaptureSwallowsNothingAndReportsFnCombosOnce) {
  bind("hold", "Fn", ActionHotkeyMode::Hold);
  handles.context->is_recording->set(true);
  start_tap();
  const auto cmd_fn = kFlagMaskCommand | kFlagMaskSecondaryFn;
  EXPECT_EQ(type({flags(cmd_fn), flags(cmd_fn)}), (std::vector<bool>{true, true}));
  EXPECT_EQ(handles.context->captured_hotkey->get(), "⌘Fn");
  EXPECT_EQ(handles.context->last_combo->get(), "⌘Fn");
  EXPECT_EQ(app->emitted, (std::vector<std::pair<std::string, std::string>>{{"hotkey-captured", "⌘Fn"}}));
}

TEST_F(KeySources, BareEscapeDuringToggleRecordingCancelsOncePerPress) {
  handles.context->toggle_active->set(true);
  start_tap();
  EXPECT_EQ(type({down(kEscapeKeyCode), down(kEscapeKeyCode, 0, 1), up(kEscapeKeyCode)}),
            (std::vector<bool>{false, false, true}));
  EXPECT_EQ(app->cancels, std::vector<std::string>{"escape-cgtap"});
  // Escape with Shift is neither swallowed nor a cancel.
  EXPECT_EQ(type({flags(kFlagMaskShift), down(kEscapeKeyCode, kFlagMaskShift)}),
            (std::vector<bool>{true, true}));
  EXPECT_EQ(app->cancels.size(), 1u);
  EXPECT_EQ(app->reply_closes, 0);
}

TEST_F(KeySources, BareEscapeWithoutRecordingClosesAPreparedReply) {
  start_tap();
  EXPECT_EQ(type({down(kEscapeKeyCode), up(kEscapeKeyCode)}), (std::vector<bool>{true, true}));
  EXPECT_TRUE(app->cancels.empty());
  EXPECT_EQ(app->reply_closes, 1);
}

TEST_F(KeySources, TapDisabledByTheSystemReenablesItself) {
  bind("hold", "Fn", ActionHotkeyMode::Hold);
  start_tap();
  keyboard.disable_taps_by_timeout();
  ASSERT_TRUE(keyboard.wait_until_idle());
  EXPECT_EQ(type({flags(kFlagMaskSecondaryFn)}), std::vector<bool>{false});  // filtered again
}

TEST_F(KeySources, TapCreationWithoutAccessibilityStoresTheStartError) {
  keyboard.set_accessibility_granted(false);
  run_event_tap_thread(keyboard, handles, {});
  auto startup = handles.startup->get();
  EXPECT_EQ(startup.startup_error,
            "Accessibility permission required for global hotkeys. Enable it in System Settings > Privacy & "
            "Security > Accessibility.");
  EXPECT_FALSE(startup.monitoring_active);
  EXPECT_FALSE(startup.cg_ready);
}

TEST_F(KeySources, HidFnIsReportedOncePerChange) {
  start_hid();
  hid(0xFF01, 0x0003, 1);
  hid(0xFF01, 0x0003, 1);
  EXPECT_EQ(seen(), (std::vector<Transition>{{"Fn", true, "hid"}}));
  // Released at hardware level while the flags still say Fn: it stays held, nobody is told.
  handles.context->key_state->flags_fn = true;
  hid(0xFF01, 0x0003, 0);
  EXPECT_TRUE(handles.context->key_state->fn_pressed);
  EXPECT_FALSE(handles.context->key_state->hid_fn);
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(KeySources, HidKeyboardValuesKeepMainKeysAndModifiers) {
  start_hid();
  hid(0x0007, 0x04, 1);
  hid(0x0007, 0x04, 1);
  EXPECT_EQ(handles.context->key_state->hid_keys, std::vector<std::uint32_t>{0x04});
  hid(0x0007, 0x05, 1);
  hid(0x0007, 0x04, 0);
  EXPECT_EQ(handles.context->key_state->to_string(), "B");
  hid(0x0007, 0xE1, 1);  // left Shift
  hid(0x0007, 0xE5, 0);  // right Shift released: the shared flag clears
  EXPECT_FALSE(handles.context->key_state->shift);
  auto t = seen();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], (Transition{"A", true, "hid"}));
  EXPECT_EQ(t[1], (Transition{"A", true, "hid"}));
  EXPECT_EQ(t[3], (Transition{"B", false, "hid"}));
}

TEST_F(KeySources, HidManagerFailures) {
  keyboard.set_hid_manager_creation_fails(true);
  run_hid_thread(keyboard, hid_handles, {});
  EXPECT_EQ(hid_handles.startup->get().startup_error,
            "Failed to create IOHIDManager (Fn fallback unavailable)");
  EXPECT_FALSE(hid_handles.startup->get().monitoring_active);

  // A manager that cannot open leaves the tap to report Fn; no error is stored.
  KeySourceHandles degraded = hid_handles;
  degraded.startup = std::make_shared<Guarded<SourceStartup>>();
  keyboard.set_hid_manager_creation_fails(false);
  keyboard.set_hid_open_status(platform::kIOReturnNotPermitted);
  run_hid_thread(keyboard, degraded, {});
  EXPECT_TRUE(degraded.startup->get().hid_ready);
  EXPECT_EQ(degraded.startup->get().startup_error, std::nullopt);
}

}  // namespace
}  // namespace tivro::hotkey
