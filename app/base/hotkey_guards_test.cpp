#include "app/base/hotkey_guards.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "core/sim_clock.h"

namespace tivro {
namespace {

using namespace std::chrono_literals;

class HotkeyGuards : public ::testing::Test {
 protected:
  HotkeyFlowFlags flags;
  core::SimClock clock;
};

TEST_F(HotkeyGuards, ExactlyOneOfManySimultaneousStartsWins) {
  std::atomic<int> winners{0};
  std::latch go(8);
  std::vector<std::thread> presses;
  std::vector<std::optional<ToggleInFlightGuard>> held(8);
  for (int i = 0; i < 8; ++i) {
    presses.emplace_back([&, i] {
      go.arrive_and_wait();
      if (auto guard = ToggleInFlightGuard::try_acquire(flags.TOGGLE_START_IN_FLIGHT, "start", clock)) {
        held[i].emplace(std::move(*guard));
        ++winners;
      }
    });
  }
  for (auto& t : presses) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_TRUE(flags.TOGGLE_START_IN_FLIGHT);
  held.clear();  // the winner's guard releases the flag
  EXPECT_FALSE(flags.TOGGLE_START_IN_FLIGHT);
}

TEST_F(HotkeyGuards, StopGuardTracksItsAgeUntilReleased) {
  EXPECT_EQ(toggle_stop_in_flight_age_ms(flags, clock), std::nullopt);
  {
    auto guard = ToggleInFlightGuard::try_acquire_tracked(flags.TOGGLE_STOP_IN_FLIGHT, "stop",
                                                          &flags.TOGGLE_STOP_IN_FLIGHT_SINCE, clock);
    ASSERT_TRUE(guard);
    clock.advance(1234567us);
    EXPECT_EQ(toggle_stop_in_flight_age_ms(flags, clock), 1234u);
    EXPECT_FALSE(ToggleInFlightGuard::try_acquire(flags.TOGGLE_STOP_IN_FLIGHT, "stop", clock));
  }
  EXPECT_FALSE(flags.TOGGLE_STOP_IN_FLIGHT);
  EXPECT_EQ(toggle_stop_in_flight_age_ms(flags, clock), std::nullopt);
}

TEST_F(HotkeyGuards, AFlushedStopLetsASecondStopInWhileTheFirstStillRuns) {
  auto first = ToggleInFlightGuard::try_acquire_tracked(flags.TOGGLE_STOP_IN_FLIGHT, "stop",
                                                        &flags.TOGGLE_STOP_IN_FLIGHT_SINCE, clock);
  ASSERT_TRUE(first);
  // A new start flushes the stop in flight.
  clear_toggle_stop_guard(flags);
  flags.TOGGLE_STOP_PASTE_ABORTED = true;
  EXPECT_FALSE(flags.TOGGLE_STOP_IN_FLIGHT);
  EXPECT_EQ(toggle_stop_in_flight_age_ms(flags, clock), std::nullopt);

  clock.advance(50ms);
  auto second = ToggleInFlightGuard::try_acquire_tracked(flags.TOGGLE_STOP_IN_FLIGHT, "stop",
                                                         &flags.TOGGLE_STOP_IN_FLIGHT_SINCE, clock);
  ASSERT_TRUE(second);
  // The first flow finishing releases the flag whoever set it last; the veto was meant for it.
  EXPECT_TRUE(flags.TOGGLE_STOP_PASTE_ABORTED.exchange(false));
  first.reset();
  EXPECT_FALSE(flags.TOGGLE_STOP_IN_FLIGHT);
}

TEST(ElapsedMs, WholeSecondsPlusTruncatedMilliseconds) {
  EXPECT_EQ(elapsed_ms(0ns), 0u);
  EXPECT_EQ(elapsed_ms(999999ns), 0u);
  EXPECT_EQ(elapsed_ms(2s + 999999999ns), 2999u);
  EXPECT_EQ(elapsed_ms(-5ms), 0u);
}

}  // namespace
}  // namespace tivro
