#include "app/commands/recording/hotkeys/registration.h"

#include <gtest/gtest.h>

#include <future>

#include "app/commands/recording/hotkeys/agent_shortcut.h"
#include "app/commands/recording/hotkeys/commands.h"
#include "app/platform/sim_ui_loop.h"
#include "core/sim_clock.h"

namespace tivro::commands::recording::hotkeys {
namespace {

using hotkey::ActionHotkeyMode;
using Strings = std::vector<std::string>;

class FakeRuntime final : public toggle_hotkey::ToggleHotkeyRuntime {
 public:
  std::optional<std::string> refuse;  // refuse registrations with this text
  Strings calls;
  bool active = false;
  PreviousRegistration last;

  void set_app_handle(std::shared_ptr<toggle_hotkey::HotkeyAppContext>) override {}
  std::expected<std::string, toggle_hotkey::ToggleHotkeyError> start_toggle_monitoring_with_string(
      const std::string& t) override {
    return start_recording_monitoring_with_hotkeys(t, std::nullopt);
  }
  std::expected<std::string, toggle_hotkey::ToggleHotkeyError> start_recording_monitoring_with_hotkeys(
      const std::string& toggle, const std::optional<std::string>& hold) override {
    calls.push_back("register:" + toggle + "|" + hold.value_or("-"));
    if (refuse) return core::fail(toggle_hotkey::ToggleHotkeyErrorKind::Registration, *refuse);
    active = true;
    last = std::make_pair(toggle, hold);
    return "ok";
  }
  std::expected<void, toggle_hotkey::ToggleHotkeyError> stop_monitoring() override {
    calls.push_back("stop");
    active = false;
    return {};
  }
  void init_global_hotkey_runtime() override {}
  void sync_with_external_state(bool recording) override { calls.push_back(recording ? "sync:1" : "sync:0"); }
  bool is_active() const override { return active; }
  PreviousRegistration last_registration_request() const override { return last; }
};

class FakeMonitor final : public hotkey::HotkeyMonitor {
 public:
  std::map<std::string, std::string> actions;
  std::optional<std::string> refuse_combo;
  std::expected<std::string, hotkey::HotkeyError> captured = std::string("Fn");
  std::optional<std::chrono::milliseconds> capture_limit;
  bool toggle_active = false;

  void set_app_handle(hotkey::HotkeyAppHandle) override {}
  std::expected<void, hotkey::HotkeyError> start_monitoring() override { return {}; }
  void stop_monitoring() override {}
  std::expected<void, hotkey::HotkeyError> start_hotkey_recording() override { return {}; }
  std::optional<std::string> stop_hotkey_recording() override { return std::nullopt; }
  std::expected<std::string, hotkey::HotkeyError> capture_hotkey_blocking(
      std::chrono::milliseconds limit) override {
    capture_limit = limit;
    return captured;
  }
  std::expected<void, hotkey::HotkeyError> enable_action_hotkey(const std::string& action, std::string hotkey,
                                                                ActionHotkeyMode) override {
    if (refuse_combo == hotkey)
      return core::fail(hotkey::HotkeyErrorKind::SourceFailed, "Accessibility permission required");
    actions[action] = hotkey;
    return {};
  }
  void disable_action_hotkey(const std::string& action) override { actions.erase(action); }
  std::vector<toggle_hotkey::ToggleHotkeyEvent> get_all_events() const override { return {}; }
  bool is_toggle_active() const override { return toggle_active; }
  void set_toggle_active(bool active) override { toggle_active = active; }
};

class Registration : public ::testing::Test {
 protected:
  Registration() {
    auto owned = std::make_unique<FakeMonitor>();
    monitor = owned.get();
    unified.emplace(
        std::expected<std::unique_ptr<hotkey::HotkeyMonitor>, hotkey::HotkeyError>(std::move(owned)));
    deps.toggle_slot = &slot;
    deps.unified = &*unified;
    deps.create_runtime = [this] { return runtime; };
    deps.begin_permission_maintenance = [this]() -> std::optional<std::any> {
      if (busy) return std::nullopt;
      return std::any(1);
    };
    deps.accessibility_granted = [this] { return accessibility; };
    deps.input_monitoring_granted = [this] { return input_monitoring; };
    deps.recording_active = [this] { return recording; };
    remember_agent_hotkey("");
  }
  HotkeyResult reg(const std::string& toggle, std::optional<std::string> hold = std::nullopt,
                   std::optional<std::string> agent = std::nullopt) {
    return register_recording_hotkeys_inner(deps, nullptr, toggle, hold, agent);
  }

  bool busy = false, accessibility = true, input_monitoring = true, recording = false;
  std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
  ToggleRuntimeSlot slot{"slot"};
  HotkeyFlowFlags flags;
  FakeMonitor* monitor = nullptr;
  std::optional<hotkey::UnifiedHotkeyState> unified;
  RegistrationDeps deps;
};

TEST(RecordingHotkeyRoute, RoutesEachShortcutToTheBackEndThatCanSeeIt) {
  EXPECT_TRUE(hotkey_needs_unified_monitor("Fn"));
  EXPECT_TRUE(hotkey_needs_unified_monitor("🌐"));
  EXPECT_TRUE(hotkey_needs_unified_monitor("⌘ F15"));
  EXPECT_TRUE(hotkey_needs_unified_monitor("⌃⌥"));
  EXPECT_FALSE(hotkey_needs_unified_monitor("⌘⇧Space"));
  EXPECT_FALSE(hotkey_needs_unified_monitor("⌘F12"));
  using R = RecordingHotkeyRoute;
  EXPECT_EQ(resolve_recording_hotkey_route("Fn", "⌃⌥"), (R{std::nullopt, "Fn", "⌃⌥", true, false}));
  EXPECT_EQ(resolve_recording_hotkey_route("⌘K", "⌃⌥"), (R{std::nullopt, std::nullopt, "⌃⌥", true, true}));
  EXPECT_EQ(resolve_recording_hotkey_route("Fn", "⌥Space"), (R{"⌥Space", "Fn", std::nullopt, true, true}));
  EXPECT_EQ(resolve_recording_hotkey_route("Fn", std::nullopt),
            (R{std::nullopt, "Fn", std::nullopt, true, false}));
  EXPECT_EQ(resolve_recording_hotkey_route("⌘K", "⌥Space"),
            (R{"⌥Space", std::nullopt, std::nullopt, false, true}));
}

TEST_F(Registration, RefusalsBeforeAnythingIsTouched) {
  busy = true;
  auto r = reg("⌘⇧Space", std::nullopt, "⌃⌥A");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            HotkeyCommandErrorPayload::busy("Finish the current recording before changing shortcuts"));
  EXPECT_FALSE(remembered_agent_hotkey());
  busy = false;

  r = reg("⌘⇧Space", "  ⌘⇧Space ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Hands-free and hold-to-talk shortcuts must be different.");

  accessibility = false;
  r = reg("Fn", "⌥Space");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().permission, "accessibility");
  accessibility = true;
  input_monitoring = false;
  r = reg("Fn", "⌥Space");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().permission, "input_monitoring");
  EXPECT_TRUE(runtime->calls.empty());

  // A unified-only route needs neither permission here.
  ASSERT_TRUE(reg("⌘F15", "   "));
  EXPECT_EQ(monitor->actions, (std::map<std::string, std::string>{{"toggle", "⌘F15"}}));
  EXPECT_EQ(runtime->calls, Strings{"register:⌘F15|-"});
}

TEST_F(Registration, SplitRouteAndActiveRecordingState) {
  recording = true;
  ASSERT_TRUE(reg("Fn", "⌥Space", "⌃⌥A"));
  EXPECT_EQ(runtime->calls, (Strings{"register:Fn|⌥Space", "sync:1"}));
  EXPECT_EQ(monitor->actions, (std::map<std::string, std::string>{{"toggle", "Fn"}}));
  EXPECT_TRUE(monitor->toggle_active);
  EXPECT_EQ(remembered_agent_hotkey(), "⌃⌥A");
}

TEST_F(Registration, AMonitorRefusalRestoresThePreviousShortcuts) {
  ASSERT_TRUE(reg("⌘⇧Space", "Fn"));
  monitor->refuse_combo = "⌃⌥";
  auto r = reg("⌃⌥");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HotkeyCommandErrorPayload::internal(
                           "Failed to enable unified toggle hotkey: Accessibility permission required"));
  EXPECT_EQ(runtime->calls, (Strings{"register:⌘⇧Space|-", "register:⌃⌥|-", "stop", "register:⌘⇧Space|-"}));
  // The runtime's last request is what is restored; it never saw the hold that went to the monitor.
  EXPECT_TRUE(monitor->actions.empty());

  runtime->refuse = "Hotkey already registered";
  r = reg("⌘K");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HotkeyCommandErrorPayload::validation("Hotkey already registered"));
}

TEST_F(Registration, CaptureAcceptsOnlyCommandControlOrFnAndAnswersBeforeTheRunnerGivesUp) {
  auto captured = capture_hotkey_on_main(deps, nullptr);
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, "Fn");
  EXPECT_LT(*monitor->capture_limit, std::chrono::seconds(5));
  monitor->captured = std::string("⌥Space");
  captured = capture_hotkey_on_main(deps, nullptr);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error().message,
            "macOS requires Command (⌘) or Control (⌃) for alternate hotkeys. Add one and try again.");
  EXPECT_EQ(captured.error().message.size(), 91u);
  monitor->captured = core::fail(hotkey::HotkeyErrorKind::TimedOut, "Hotkey capture timed out");
  captured = capture_hotkey_on_main(deps, nullptr);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(),
            HotkeyCommandErrorPayload::internal("Failed to capture hotkey: Hotkey capture timed out"));
}

TEST_F(Registration, SyncBeforeAnyRuntimeOnlyWarns) {
  EXPECT_TRUE(sync_toggle_runtime_state(slot, true));
  ASSERT_TRUE(reg("⌘K"));
  EXPECT_TRUE(sync_toggle_runtime_state(slot, false));
  EXPECT_EQ(runtime->calls.back(), "sync:0");
  slot.poison_for_tests();
  EXPECT_EQ(sync_toggle_runtime_state(slot, true).error(),
            (RecordingError{RecordingErrorKind::Internal, "poisoned lock: another task failed inside"}));
}

class AgentShortcut : public Registration {
 protected:
  AgentShortcut() {
    agent_deps.toggle_slot = &slot;
    agent_deps.unified = &*unified;
    agent_deps.assistant_enabled = [this] { return agent_on; };
    agent_deps.flags = &flags;
  }
  bool agent_on = true;
  AgentShortcutDeps agent_deps;
};

TEST_F(AgentShortcut, ValidatesRemembersAndRegisters) {
  auto r = register_agent_hotkey_inner(agent_deps, nullptr, "   ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Agent shortcut must not be empty.");
  EXPECT_FALSE(remembered_agent_hotkey());

  ASSERT_TRUE(reg("⌘⇧Space", "⌥Space"));
  r = register_agent_hotkey_inner(agent_deps, nullptr, " ⌘⇧Space ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Agent shortcut conflicts with the hands-free shortcut. Pick a different chord.");
  EXPECT_EQ(remembered_agent_hotkey(), "⌘⇧Space");
  r = register_agent_hotkey_inner(agent_deps, nullptr, "⌥Space");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Agent shortcut conflicts with the hold-to-talk shortcut. Pick a different chord.");

  ASSERT_TRUE(register_agent_hotkey_inner(agent_deps, nullptr, " ⌃⌥A "));
  EXPECT_EQ(monitor->actions.at("agent"), "⌃⌥A");
}

TEST_F(AgentShortcut, DeferredWhileTheAgentIsOff) {
  monitor->actions["agent"] = "⌃⌥A";
  agent_on = false;
  ASSERT_TRUE(register_agent_hotkey_inner(agent_deps, nullptr, "⌃⌥B"));
  EXPECT_FALSE(monitor->actions.contains("agent"));
  EXPECT_TRUE(flags.AGENT_HOTKEY_PENDING.load());
  register_pending_agent_hotkey(agent_deps, nullptr);  // still off: nothing
  EXPECT_FALSE(monitor->actions.contains("agent"));
  agent_on = true;
  register_pending_agent_hotkey(agent_deps, nullptr);
  EXPECT_EQ(monitor->actions.at("agent"), "⌃⌥B");
  EXPECT_FALSE(flags.AGENT_HOTKEY_PENDING.load());

  unregister_agent_hotkey_on_main(agent_deps);
  register_pending_agent_hotkey(agent_deps, nullptr);
  EXPECT_FALSE(monitor->actions.contains("agent"));
  EXPECT_EQ(remembered_agent_hotkey(), "⌃⌥B");
}

class HotkeyCommands : public Registration {
 protected:
  HotkeyCommands() {
    HotkeyCommandDeps command_deps;
    command_deps.runner = &runner;
    command_deps.registration = deps;
    command_deps.agent = AgentShortcutDeps{&slot, &*unified, [] { return true; }, &flags};
    command_deps.sync_unified_hotkey_toggle = [this](bool recording, std::string_view) {
      return sync_unified_hotkey_toggle_for_tests(recording);
    };
    command_deps.toggle_start_acknowledged = acknowledged;
    register_hotkey_commands(table, command_deps);
  }
  std::expected<void, RecordingError> sync_unified_hotkey_toggle_for_tests(bool recording) {
    monitor->set_toggle_active(recording);
    return {};
  }
  CommandOutcome call(std::string_view name, core::Json args) { return table.invoke("main", name, args); }

  core::SimClock clock;
  platform::SimUiLoop loop;
  utils::main_thread::MainThreadRunner runner{loop, clock};
  SharedFlag acknowledged = make_flag(false);
  CommandTable table;
};

TEST_F(HotkeyCommands, RegistrationCommandsAnswerNullOrTheStructuredError) {
  loop.adopt_current_thread();
  auto r = call("register_recording_hotkeys", {{"toggleHotkeyString", "Fn"}, {"holdHotkeyString", ""}});
  ASSERT_TRUE(r) << error_to_json(r.error());
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(monitor->actions, (std::map<std::string, std::string>{{"toggle", "Fn"}}));
  EXPECT_FALSE(
      call("register_recording_hotkeys", {{"toggleHotkeyString", "Fn"}}));  // the hold key is required

  r = call("register_recording_hotkeys", {{"toggleHotkeyString", "Fn"}, {"holdHotkeyString", "Fn"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(error_to_json(r.error()),
            HotkeyCommandErrorPayload::validation("Hands-free and hold-to-talk shortcuts must be different.")
                .to_json());

  r = call("capture_toggle_hotkey", core::Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Fn");

  ASSERT_TRUE(call("sync_toggle_state", {{"isRecording", true}}));
  EXPECT_TRUE(monitor->toggle_active);
  ASSERT_TRUE(call("unregister_toggle_hotkey", core::Json::object()));
  EXPECT_TRUE(monitor->actions.empty());
}

TEST_F(HotkeyCommands, ThePageAcknowledgesAToggleStartWithoutTheMainThread) {
  loop.set_stalled(true);  // a synchronous command: it never waits for the main thread
  EXPECT_EQ(table.kind_of("acknowledge_toggle_start_recording_event"), CommandKind::Sync);
  for (int round = 0; round < 2; ++round) {  // acknowledging twice is harmless
    auto r = call("acknowledge_toggle_start_recording_event", core::Json::object());
    ASSERT_TRUE(r) << error_to_json(r.error());
    EXPECT_EQ(*r, nullptr);
    EXPECT_TRUE(acknowledged->load());
  }
  loop.set_stalled(false);
}

TEST_F(HotkeyCommands, AStalledMainThreadBecomesAnInternalError) {
  loop.set_stalled(true);
  auto pending = std::async(std::launch::async, [&] {
    return call("register_toggle_hotkey_with_string", {{"hotkeyString", "Fn"}});
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(utils::main_thread::kBlockingLimit);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(error_to_json(r.error()),
            HotkeyCommandErrorPayload::internal("Timeout waiting for main thread operation").to_json());
  loop.set_stalled(false);
}

}  // namespace
}  // namespace tivro::commands::recording::hotkeys
