#include "app/hotkey/unified_monitor.h"

#include <gtest/gtest.h>

#include <future>

#include "app/platform/sim_keyboard.h"
#include "core/sim_clock.h"

namespace tivro::hotkey {
namespace {

using namespace std::chrono_literals;

class UnifiedMonitor : public ::testing::Test {
 protected:
  std::vector<std::string> actions_logged() {
    std::vector<std::string> out;
    for (const auto& e : monitor.get_all_events()) out.push_back(e.action + ":" + e.key_combination);
    return out;
  }

  core::SimClock clock;
  platform::SimKeyboard keyboard;
  std::atomic<int> handled{0};
  UnifiedHotkeyMonitor monitor{
      keyboard, keyboard, clock,
      [this](UnifiedHotkeyContext&, UnifiedKeyState&, bool, std::string_view) { ++handled; }};
};

TEST_F(UnifiedMonitor, StartsBothSourcesOnceAndStaysActiveAfterStop) {
  ASSERT_TRUE(monitor.start_monitoring().has_value());
  EXPECT_TRUE(monitor.monitoring_active());
  EXPECT_EQ(keyboard.live_taps(), 1u);
  EXPECT_EQ(keyboard.open_hid_managers(), 1u);
  ASSERT_TRUE(monitor.start_monitoring().has_value());
  monitor.stop_monitoring();
  ASSERT_TRUE(monitor.start_monitoring().has_value());
  EXPECT_EQ(keyboard.live_taps(), 1u);  // the old sources serve the new bindings
  keyboard.post({platform::CgEventType::FlagsChanged, 0, kFlagMaskCommand, 0, 0});
  ASSERT_TRUE(keyboard.wait_until_idle());
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(UnifiedMonitor, FailedStartKeepsTheBindingAndARetryDoesNotPileUpSources) {
  keyboard.set_accessibility_granted(false);
  auto r = monitor.enable_action_hotkey("hold", "Fn", ActionHotkeyMode::Hold);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HotkeyErrorKind::SourceFailed);
  EXPECT_EQ(r.error().message,
            "Accessibility permission required for global hotkeys. Enable it in System Settings > Privacy & "
            "Security > Accessibility.");
  EXPECT_FALSE(monitor.monitoring_active());
  EXPECT_EQ(actions_logged(), (std::vector<std::string>{"registered:Fn", "failed:Fn"}));
  EXPECT_EQ(monitor.get_all_events().back().message, r.error().message);

  keyboard.set_accessibility_granted(true);
  ASSERT_TRUE(monitor.enable_action_hotkey("toggle", "⌘⇧Space", ActionHotkeyMode::Toggle).has_value());
  EXPECT_EQ(keyboard.live_taps(), 1u);
  EXPECT_EQ(keyboard.open_hid_managers(), 1u);
  EXPECT_EQ(monitor.callback_context()->actions->get().size(), 2u);  // the failed binding stayed
}

TEST_F(UnifiedMonitor, StartTimesOutStrictlyAfterTheLimit) {
  keyboard.set_tap_creation_stalled(true);
  auto start = std::async(std::launch::async, [&] { return monitor.start_monitoring(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(kMonitorStartLimit);
  EXPECT_EQ(start.wait_for(20ms), std::future_status::timeout);
  clock.advance(1ns);
  auto r = start.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            (HotkeyError{HotkeyErrorKind::TimedOut, "Unified hotkey monitor failed to initialize"}));
  EXPECT_FALSE(monitor.monitoring_active());
  keyboard.set_tap_creation_stalled(false);
}

TEST_F(UnifiedMonitor, BindingsConflictsAndTheAgentException) {
  ASSERT_TRUE(monitor.enable_action_hotkey("hold", "Fn", ActionHotkeyMode::Hold).has_value());
  auto conflict = monitor.enable_action_hotkey("toggle", "Fn", ActionHotkeyMode::Toggle);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error(),
            (HotkeyError{HotkeyErrorKind::Conflict, "Hotkey is already registered under action 'hold'"}));
  EXPECT_TRUE(
      monitor.enable_action_hotkey("hold", "Fn", ActionHotkeyMode::Hold).has_value());  // its own combo

  monitor.set_toggle_active(true);
  ASSERT_TRUE(monitor.enable_action_hotkey("agent", "⌘K", ActionHotkeyMode::Toggle).has_value());
  EXPECT_FALSE(monitor.toggle_mode_enabled());
  EXPECT_TRUE(monitor.is_toggle_active());

  ASSERT_TRUE(monitor.enable_action_hotkey("toggle", "F13", ActionHotkeyMode::Toggle).has_value());
  EXPECT_TRUE(monitor.toggle_mode_enabled());
  EXPECT_FALSE(monitor.is_toggle_active());

  auto before = monitor.get_all_events().size();
  monitor.disable_action_hotkey("never-bound");
  EXPECT_EQ(monitor.get_all_events().size(), before);
  monitor.disable_action_hotkey("toggle");
  EXPECT_FALSE(monitor.toggle_mode_enabled());
  EXPECT_EQ(actions_logged().back(), "disabled:F13");
}

TEST_F(UnifiedMonitor, CaptureWaitsForANonEmptyComboOrTimesOut) {
  ASSERT_TRUE(monitor.start_monitoring().has_value());
  auto context = monitor.callback_context();
  {
    auto capture = std::async(std::launch::async, [&] { return monitor.capture_hotkey_blocking(5s); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    context->captured_hotkey->set(std::string());  // an empty capture counts as nothing
    EXPECT_EQ(capture.wait_for(20ms), std::future_status::timeout);
    context->captured_hotkey->set(std::string("⌃⌥K"));
    EXPECT_EQ(capture.get().value(), "⌃⌥K");
    EXPECT_FALSE(context->is_recording->get());
  }
  {
    auto capture = std::async(std::launch::async, [&] { return monitor.capture_hotkey_blocking(5s); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(5s + 1ns);
    EXPECT_EQ(capture.get().error(),
              (HotkeyError{HotkeyErrorKind::TimedOut, "Timed out waiting for hotkey capture. Try again."}));
    EXPECT_FALSE(context->is_recording->get());
  }
  EXPECT_EQ(monitor.stop_hotkey_recording(), std::nullopt);
}

TEST_F(UnifiedMonitor, ToggleInactiveClearsThePendingDispatch) {
  ASSERT_TRUE(monitor.start_monitoring().has_value());
  auto context = monitor.callback_context();
  monitor.set_toggle_active(true);
  context->toggle_guard->set(ToggleDispatchGuard{"F13", clock.now(), "start_recording"});
  monitor.set_toggle_active(false);
  EXPECT_FALSE(monitor.is_toggle_active());
  EXPECT_FALSE(context->toggle_guard->get().has_value());
}

TEST(UnifiedHotkeyStateHolder, NoMonitorWhenCreationFailed) {
  UnifiedHotkeyState state(core::fail(HotkeyErrorKind::SourceFailed, "no keyboard"));
  EXPECT_TRUE(state.with_monitor([](HotkeyMonitor* m) { return m == nullptr; }));
}

}  // namespace
}  // namespace tivro::hotkey
