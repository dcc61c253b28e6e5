// A key press on the simulated keyboard travels through the unified monitor's event-tap source and the
// shared handler to the pages' event and, with the page silent, to the backend's toggle start entry.

#include <gtest/gtest.h>

#include "app/hotkey/action_tasks.h"
#include "app/hotkey/handler.h"
#include "app/hotkey/unified_monitor.h"
#include "app/platform/sim_keyboard.h"
#include "tests/support/hotkey_doubles.h"

namespace tivro::hotkey {
namespace {

using namespace std::chrono_literals;

class HotkeyMainRoad : public testing::HotkeyFixture {
 protected:
  ~HotkeyMainRoad() override { monitor.stop_monitoring(); }
  std::vector<std::string> page_events() {
    std::vector<std::string> out;
    for (auto& [name, payload] : app->emitted()) out.push_back(name);
    return out;
  }
  platform::SimKeyboard keyboard;
  UnifiedHotkeyMonitor monitor{keyboard, keyboard, clock, make_shared_hotkey_handler(services)};
};

TEST_F(HotkeyMainRoad, HoldingFnStartsARecordingAndReleasingItStopsIt) {
  monitor.set_app_handle(app);
  ASSERT_TRUE(monitor.enable_action_hotkey("hold", "Fn", ActionHotkeyMode::Hold));
  keyboard.post({platform::CgEventType::FlagsChanged, 63, kFlagMaskSecondaryFn, 0, 0});
  ASSERT_TRUE(keyboard.wait_until_idle());
  EXPECT_EQ(page_events(), std::vector<std::string>{"hold-start-recording"});
  EXPECT_TRUE(monitor.is_toggle_active());

  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(kHoldFallbackDelay);  // the page never answered: the backend starts the hold itself
  ASSERT_TRUE(finished("hold-fallback"));
  EXPECT_EQ(backend->calls(), (std::vector<std::string>{"cue", "start:hold"}));

  keyboard.post({platform::CgEventType::FlagsChanged, 63, 0, 0, 0});
  ASSERT_TRUE(keyboard.wait_until_idle());
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(kHoldReleaseConfirmDelay);
  ASSERT_TRUE(finished("hold-release-confirmation"));
  EXPECT_EQ(page_events(), (std::vector<std::string>{"hold-start-recording", "hold-stop-recording"}));
  EXPECT_FALSE(monitor.is_toggle_active());
  const auto events = monitor.get_all_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].message, "source=cg;mode=hold");
  EXPECT_EQ(events.back().message, "source=cg;mode=hold;confirmed=true");
}

}  // namespace
}  // namespace tivro::hotkey
