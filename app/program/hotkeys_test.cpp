// The global hotkeys run through the real launch on the simulated platform: the setup step builds and
// starts the monitor and the toggle manager, the pages register shortcuts through the command table,
// and keys typed on the simulated keyboard reach the pages as hotkey events.

#include "app/program/hotkeys.h"

#include <gtest/gtest.h>

#include "app/hotkey/state.h"
#include "app/hotkey/unified_monitor.h"
#include "app/platform/sim_keyboard.h"
#include "app/program/commands.h"
#include "app/program/lib.h"
#include "tests/support/program_harness.h"

namespace tivro::program {
namespace {
using core::Json;

constexpr std::int64_t kF13 = 105;

// The program launched with its wiring and hotkey setup hooks; the test's work runs on a thread of its
// own once the event loop runs (the hotkey commands run on the UI thread).
class ProgramHotkeysTest : public ::testing::Test, protected testing::ProgramHarness {
 protected:
  std::vector<std::string> events_named(std::string_view prefix) const {
    std::vector<std::string> out_events;
    for (const auto& e : host->emitted()) {
      if (e.event.starts_with(prefix)) out_events.push_back((e.target ? *e.target + ":" : "") + e.event);
    }
    return out_events;
  }
};

TEST(SimulatedPlatformKeyboard, OneSimKeyboardServesEveryKeyboardFacility) {
  auto sim = platform::make_simulated_platform();
  ASSERT_TRUE(sim.sim_keyboard);
  EXPECT_EQ(sim.key_event_tap.get(), static_cast<platform::KeyEventTap*>(sim.sim_keyboard.get()));
  EXPECT_EQ(sim.hid_keyboard.get(), static_cast<platform::HidKeyboard*>(sim.sim_keyboard.get()));
  EXPECT_EQ(sim.global_shortcuts.get(), static_cast<platform::GlobalShortcuts*>(sim.sim_keyboard.get()));
  auto system = platform::make_system_platform();
  EXPECT_FALSE(system.key_event_tap || system.hid_keyboard || system.global_shortcuts || system.sim_keyboard);
}

TEST_F(ProgramHotkeysTest, SetupStartsTheMonitorAndAHoldShortcutReachesThePages) {
  auto& keyboard = *platform.sim_keyboard;
  ASSERT_EQ(launch([&](AppState& state) {
              ASSERT_TRUE(state.hotkey.unified_hotkey_state);
              EXPECT_TRUE(state.hotkey.unified_hotkey_state->with_monitor([](hotkey::HotkeyMonitor* m) {
                auto* unified = dynamic_cast<hotkey::UnifiedHotkeyMonitor*>(m);
                return unified && unified->monitoring_active();
              }));
              EXPECT_TRUE(*state.hotkey.toggle_hotkey_manager.lock());
              ASSERT_TRUE(keyboard.wait_for_sources(1, 1));

              auto registered = call("register_recording_hotkeys",
                                     Json{{"toggleHotkeyString", "Fn"}, {"holdHotkeyString", "F13"}});
              ASSERT_TRUE(registered) << commands::error_to_json(registered.error()).dump();

              keyboard.post({platform::CgEventType::KeyDown, kF13, 0, 0, 0});
              ASSERT_TRUE(keyboard.wait_until_idle());
              EXPECT_EQ(events_named("hold-"), std::vector<std::string>{"hold-start-recording"});
              // (The release is confirmed by a task after a short delay; the hotkey path's own tests
              // cover it.)
              keyboard.post({platform::CgEventType::KeyUp, kF13, 0, 0, 0});
              ASSERT_TRUE(keyboard.wait_until_idle());
              // The focused application never saw the shortcut.
              EXPECT_TRUE(keyboard.delivered_to_app().empty());

              // Unregistered, the key is the application's again.
              ASSERT_TRUE(call("unregister_toggle_hotkey"));
              keyboard.post({platform::CgEventType::KeyDown, kF13, 0, 0, 0});
              ASSERT_TRUE(keyboard.wait_until_idle());
              EXPECT_EQ(events_named("hold-start").size(), 1u);
            }),
            0);
}

TEST_F(ProgramHotkeysTest, AnOrdinaryHoldShortcutGoesThroughTheGlobalShortcutFacility) {
  auto& keyboard = *platform.sim_keyboard;
  ASSERT_EQ(launch([&](AppState& state) {
              auto registered = call("register_recording_hotkeys",
                                     Json{{"toggleHotkeyString", "Fn"}, {"holdHotkeyString", "⌘⇧K"}});
              ASSERT_TRUE(registered) << commands::error_to_json(registered.error()).dump();
              auto hold = toggle_hotkey::parse_hotkey_string("⌘⇧K");
              ASSERT_TRUE(hold);
              ASSERT_TRUE(keyboard.shortcut_registered(hold->shortcut()));
              auto runtime_slot = *state.hotkey.toggle_hotkey_manager.lock();
              auto* manager = dynamic_cast<toggle_hotkey::ToggleHotkeyManager*>(runtime_slot.get());
              ASSERT_TRUE(manager);
              keyboard.press_shortcut(hold->shortcut());
              ASSERT_TRUE(manager->wait_handled(1));
              EXPECT_EQ(events_named("hold-"), std::vector<std::string>{"main:hold-start-recording"});
            }),
            0);
}

TEST_F(ProgramHotkeysTest, CommandsAnswerWithoutTheSetupHooks) {
  AppState state(platform.clock);
  auto runner =
      std::make_shared<utils::main_thread::MainThreadRunner>(host->ui_loop(), *platform.clock, nullptr);
  auto shared = std::shared_ptr<AppState>(&state, [](AppState*) {});
  register_hotkey_commands(*table, runner.get(), shared, ProgramHotkeys{}, platform);
  ASSERT_TRUE(state.hotkey.unified_hotkey_state);
  EXPECT_FALSE(
      state.hotkey.unified_hotkey_state->with_monitor([](hotkey::HotkeyMonitor* m) { return m != nullptr; }));
  EXPECT_TRUE(table->contains("register_recording_hotkeys"));
  EXPECT_TRUE(table->contains("sync_toggle_state"));
}

}  // namespace
}  // namespace tivro::program
