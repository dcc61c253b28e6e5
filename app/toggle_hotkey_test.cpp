#include "app/toggle_hotkey.h"

#include <gtest/gtest.h>

#include "app/platform/sim_keyboard.h"
#include "core/sim_clock.h"

namespace tivro::toggle_hotkey {
namespace {

using namespace std::chrono_literals;
using platform::kShortcutCommand;
using platform::kShortcutControl;
using platform::kShortcutOption;
using platform::kShortcutShift;
using platform::Shortcut;

TEST(ParseHotkeyString, KindsKeysAndRefusals) {
  using Kind = ParsedHotkey::Kind;
  struct Case {
    const char* text;
    std::variant<std::pair<Kind, Shortcut>, const char*> expected;
  };
  const Case cases[] = {
      {"⌘⇧Space", std::pair{Kind::Key, Shortcut{kShortcutCommand | kShortcutShift, "Space"}}},
      {"⌃⌥K", std::pair{Kind::Key, Shortcut{kShortcutControl | kShortcutOption, "KeyK"}}},
      {"⌘F5", std::pair{Kind::Key, Shortcut{kShortcutCommand, "F5"}}},
      {"⌘F12", std::pair{Kind::Key, Shortcut{kShortcutCommand, "F12"}}},
      {"⌘⇧F", std::pair{Kind::Key, Shortcut{kShortcutCommand | kShortcutShift, "KeyF"}}},
      {"⌘⇧f", std::pair{Kind::Key, Shortcut{kShortcutCommand | kShortcutShift, "KeyF"}}},
      {"⌃7", std::pair{Kind::Key, Shortcut{kShortcutControl, "Digit7"}}},
      {"⌘↩", std::pair{Kind::Key, Shortcut{kShortcutCommand, "Enter"}}},
      {"⌘`", std::pair{Kind::Key, Shortcut{kShortcutCommand, "Backquote"}}},
      {"⌃↓", std::pair{Kind::Key, Shortcut{kShortcutControl, "ArrowDown"}}},
      {"Fn", std::pair{Kind::FnGlobe, Shortcut{0, ""}}},
      {"⌘Fn", std::pair{Kind::FnGlobe, Shortcut{kShortcutCommand, ""}}},
      {"🌐", std::pair{Kind::FnGlobe, Shortcut{0, ""}}},
      {"⌘⇧", std::pair{Kind::ModifierOnly, Shortcut{kShortcutCommand | kShortcutShift, ""}}},
      // F13-F20 have no global shortcut key: they are left to the unified monitor, like Fn.
      {"⌘F13", std::pair{Kind::FunctionKeyHigh, Shortcut{kShortcutCommand, ""}}},
      {"F20", std::pair{Kind::FunctionKeyHigh, Shortcut{0, ""}}},
      {"⌃ F15", std::pair{Kind::FunctionKeyHigh, Shortcut{kShortcutControl, ""}}},
      {"⌘F21", "Unsupported function key"},
      {"⌘F0", "Unsupported function key"},
      {"⌥Space", "Hotkey must include Command (⌘) or Control (⌃)"},
      {"⇧K", "Hotkey must include Command (⌘) or Control (⌃)"},
      {"fn", "Could not infer main key from hotkey string"},  // lower-case fn is no Fn key
      {"⌘,", "Could not infer main key from hotkey string"},
      {"", "Could not infer main key from hotkey string"},
      {"   ", "Could not infer main key from hotkey string"},
      // Multi-letter key names are never registered as some other key.
      {"⌘PageDown", "Could not infer main key from hotkey string"},
      {"⌘Clear", "Could not infer main key from hotkey string"},
      {"⌘Num5", "Could not infer main key from hotkey string"},
      {"⌘A1", "Could not infer main key from hotkey string"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hotkey_string(c.text);
    if (auto* error = std::get_if<const char*>(&c.expected)) {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().message, *error) << c.text;
      EXPECT_EQ(parsed.error().kind, ToggleHotkeyErrorKind::InvalidHotkey) << c.text;
    } else {
      const auto& [kind, shortcut] = std::get<0>(c.expected);
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
      EXPECT_EQ(parsed->kind, kind) << c.text;
      EXPECT_EQ(parsed->shortcut(), shortcut) << c.text;
    }
  }
}

class MainWindow : public HotkeyAppContext {
 public:
  std::expected<void, platform::AppHostError> emit_to_main_json(std::string_view,
                                                                const core::Json&) override {
    return {};
  }
  std::expected<void, platform::AppHostError> emit_to_main_empty(std::string_view event) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event);
    return {};
  }
  std::expected<void, platform::AppHostError> emit_to_all_json(std::string_view, const core::Json&) override {
    return {};
  }
  void spawn_cancel_from_hotkey(std::string_view) override {}
  bool agent_conversation_exists() override { return false; }
  void spawn_escape_cancel_from_tap(std::string_view) override {}
  void spawn_send_agent_from_hotkey(std::string_view) override {}
  void spawn_close_agent_from_hotkey(std::string_view) override {}
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

class ToggleRuntime : public ::testing::Test {
 protected:
  void SetUp() override { manager.set_app_handle(window); }
  // Press or release a registered shortcut and wait until the receiver has handled it.
  void release(const Shortcut& s) {
    keyboard.release_shortcut(s);
    ASSERT_TRUE(manager.wait_handled(++notifications));
  }
  void press(const Shortcut& s) {
    keyboard.press_shortcut(s);
    ASSERT_TRUE(manager.wait_handled(++notifications));
  }

  core::SimClock clock;
  platform::SimKeyboard keyboard;
  std::shared_ptr<MainWindow> window = std::make_shared<MainWindow>();
  ToggleHotkeyManager manager{keyboard, clock};
  std::size_t notifications = 0;
  const Shortcut hands_free{kShortcutCommand | kShortcutShift, "Space"};
  const Shortcut hold{kShortcutControl, "KeyH"};
};

TEST_F(ToggleRuntime, RegistersThePairAndSkipsADuplicateWithinTheWindow) {
  auto r = manager.start_recording_monitoring_with_hotkeys("⌘⇧Space", std::string("  ⌃H "));
  ASSERT_EQ(r.value(), "Recording hotkeys registered (hands-free='⌘⇧Space', hold='⌃H')");
  EXPECT_TRUE(keyboard.shortcut_registered(hands_free));
  EXPECT_TRUE(keyboard.shortcut_registered(hold));
  clock.advance(1499ms);
  EXPECT_EQ(manager.start_recording_monitoring_with_hotkeys("⌘⇧Space", std::string("⌃H")).value(),
            "Recording hotkeys unchanged (hands-free='⌘⇧Space', hold='⌃H')");
  clock.advance(1ms);
  EXPECT_EQ(manager.start_recording_monitoring_with_hotkeys("⌘⇧Space", std::string("⌃H")).value(),
            "Recording hotkeys registered (hands-free='⌘⇧Space', hold='⌃H')");
  EXPECT_EQ(keyboard.registered_shortcuts(), 2u);

  ASSERT_TRUE(manager.stop_monitoring().has_value());
  EXPECT_EQ(keyboard.registered_shortcuts(), 0u);
  EXPECT_FALSE(manager.is_active());
  EXPECT_TRUE(manager.stop_monitoring().has_value());  // inactive: only logs
}

TEST_F(ToggleRuntime, RefusedPairsLeaveNothingRegistered) {
  EXPECT_EQ(manager.start_recording_monitoring_with_hotkeys("⌘K", std::string("⌘K")).error(),
            (ToggleHotkeyError{ToggleHotkeyErrorKind::InvalidHotkey,
                               "Hands-free and hold-to-talk hotkeys must be different"}));
  // A hold chord taken by another application: the hands-free chord of the same call is released too.
  keyboard.set_shortcut_taken_elsewhere(hold);
  EXPECT_EQ(manager.start_recording_monitoring_with_hotkeys("⌘⇧Space", std::string("⌃H")).error(),
            (ToggleHotkeyError{ToggleHotkeyErrorKind::Registration,
                               "Failed to register hold hotkey (OS registration rejected)"}));
  EXPECT_EQ(keyboard.registered_shortcuts(), 0u);
  EXPECT_FALSE(manager.is_active());
  EXPECT_TRUE(manager.start_toggle_monitoring_with_string("⌘⇧Space").has_value());

  ToggleHotkeyManager other(keyboard, clock);
  EXPECT_EQ(other.start_toggle_monitoring_with_string("⌘⇧Space").error(),
            (ToggleHotkeyError{ToggleHotkeyErrorKind::Registration,
                               "Failed to register toggle hotkey (already registered)"}));
}

TEST_F(ToggleRuntime, FnAndModifierOnlyTextsAreLeftToTheUnifiedMonitor) {
  ASSERT_TRUE(manager.start_recording_monitoring_with_hotkeys("Fn", std::string("⌘⇧")).has_value());
  EXPECT_EQ(keyboard.registered_shortcuts(), 0u);
  EXPECT_TRUE(manager.is_active());

  // An F13-F20 hands-free text beside an ordinary hold: only the hold is registered here, and the
  // pair is remembered for a later rollback.
  ASSERT_TRUE(manager.start_recording_monitoring_with_hotkeys("F13", std::string("⌃H")).has_value());
  EXPECT_EQ(keyboard.registered_shortcuts(), 1u);
  EXPECT_TRUE(keyboard.shortcut_registered(hold));
  EXPECT_EQ(manager.last_registration_request(),
            std::make_optional(std::make_pair(std::string("F13"), std::optional<std::string>("⌃H"))));
  ASSERT_TRUE(manager.start_recording_monitoring_with_hotkeys("⌘⇧Space", std::string("⌥F20")).has_value());
  EXPECT_EQ(keyboard.registered_shortcuts(), 1u);
  EXPECT_TRUE(keyboard.shortcut_registered(hands_free));
}

TEST_F(ToggleRuntime, HandsFreeReleasesToggleAndAreDebounced) {
  ASSERT_TRUE(manager.start_toggle_monitoring_with_string("⌘⇧Space").has_value());
  press(hands_free);  // presses of the hands-free shortcut do nothing
  release(hands_free);
  clock.advance(150ms);
  release(hands_free);  // within 200 ms of the last accepted release
  EXPECT_EQ(window->take(), std::vector<std::string>{"toggle-start-recording"});
  clock.advance(100ms);
  release(hands_free);
  EXPECT_EQ(window->take(), std::vector<std::string>{"toggle-stop-recording"});
  EXPECT_FALSE(manager.recording());
}

TEST_F(ToggleRuntime, HoldAndHandsFreeDoNotCrossEachOther) {
  ASSERT_TRUE(manager.start_recording_monitoring_with_hotkeys("⌘⇧Space", std::string("⌃H")).has_value());
  press(hold);
  press(hold);  // a second press of a held key changes nothing
  release(hands_free);
  release(hold);
  EXPECT_EQ(window->take(), (std::vector<std::string>{"hold-start-recording", "hold-stop-recording"}));

  clock.advance(1s);
  release(hands_free);
  press(hold);  // a hold press during a hands-free recording is ignored
  EXPECT_FALSE(manager.hold_active());
  release(hold);
  EXPECT_EQ(window->take(), std::vector<std::string>{"toggle-start-recording"});
  EXPECT_TRUE(manager.recording());
}

TEST_F(ToggleRuntime, ExternalStateDecidesTheNextHandsFreeEvent) {
  ASSERT_TRUE(manager.start_toggle_monitoring_with_string("⌘⇧Space").has_value());
  manager.sync_with_external_state(true);
  release(hands_free);
  EXPECT_EQ(window->take(), std::vector<std::string>{"toggle-stop-recording"});
  manager.sync_with_external_state(true);
  manager.sync_with_external_state(false);
  clock.advance(1s);
  release(hands_free);
  EXPECT_EQ(window->take(), std::vector<std::string>{"toggle-start-recording"});
}

TEST_F(ToggleRuntime, FacilityCreationFailureIsReported) {
  keyboard.set_facility_creation_fails(true);
  auto r = manager.start_toggle_monitoring_with_string("⌘K");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (ToggleHotkeyError{ToggleHotkeyErrorKind::Facility,
                                          "Failed to create global shortcut facility: event handler "
                                          "installation failed"}));
}

}  // namespace
}  // namespace tivro::toggle_hotkey
