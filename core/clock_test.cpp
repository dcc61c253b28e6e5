#include "core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/sim_clock.h"

namespace tivro::core {
namespace {

using namespace std::chrono_literals;

TEST(SimClock, TimeMovesOnlyWhenAdvanced) {
  SimClock clock;
  auto t0 = clock.now();
  auto w0 = clock.wall_now();
  clock.advance(1500ms);
  EXPECT_EQ(clock.now() - t0, 1500ms);
  EXPECT_EQ(clock.wall_now() - w0, 1500ms);
  // A wall-clock jump leaves monotonic time alone.
  clock.set_wall(w0 - std::chrono::hours(3));
  EXPECT_EQ(clock.now() - t0, 1500ms);
  EXPECT_EQ(clock.wall_now(), w0 - std::chrono::hours(3));
}

TEST(SimClock, WaitTimesOutOnlyWhenTimeReachesTheDeadline) {
  SimClock clock;
  std::mutex m;
  std::condition_variable_any cv;
  auto result = std::async(std::launch::async, [&] {
    std::unique_lock lock(m);
    return clock.wait_for(lock, cv, 5s, [] { return false; });
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(4999ms);
  EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout);
  clock.advance(1ms);
  EXPECT_FALSE(result.get());
}

TEST(SimClock, WaitReturnsAsSoonAsThePredicateHolds) {
  SimClock clock;
  std::mutex m;
  std::condition_variable_any cv;
  bool ready = false;
  auto result = std::async(std::launch::async, [&] {
    std::unique_lock lock(m);
    return clock.wait_for(lock, cv, 5s, [&] { return ready; });
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  {
    std::lock_guard lock(m);
    ready = true;
  }
  cv.notify_all();
  EXPECT_TRUE(result.get());
}

TEST(SimClock, StopRequestEndsAWait) {
  SimClock clock;
  std::stop_source stop;
  auto slept = std::async(std::launch::async, [&] { return clock.sleep_for(1h, stop.get_token()); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  stop.request_stop();
  EXPECT_FALSE(slept.get());
}

TEST(SimClock, TimersFireInDeadlineOrderAtTheirOwnTime) {
  SimClock clock;
  auto start = clock.now();
  std::vector<std::pair<int, Clock::duration>> fired;
  Timer late = clock.call_after(300ms, [&] { fired.emplace_back(3, clock.now() - start); });
  Timer early = clock.call_after(100ms, [&] { fired.emplace_back(1, clock.now() - start); });
  Timer middle = clock.call_after(200ms, [&] { fired.emplace_back(2, clock.now() - start); });
  clock.advance(250ms);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(1, Clock::duration(100ms)));
  EXPECT_EQ(fired[1], std::make_pair(2, Clock::duration(200ms)));
  EXPECT_TRUE(early.fired());
  EXPECT_FALSE(late.fired());
  clock.advance(1s);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[2].first, 3);
}

TEST(SimClock, CancelledOrDroppedTimerNeverFires) {
  SimClock clock;
  int fired = 0;
  Timer kept = clock.call_after(1s, [&] { ++fired; });
  EXPECT_TRUE(kept.cancel());
  { Timer dropped = clock.call_after(1s, [&] { ++fired; }); }
  EXPECT_EQ(clock.pending_timers(), 0u);
  clock.advance(2s);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(kept.cancel());  // nothing left to cancel
}

TEST(SimClock, DetachedTimerStillFires) {
  SimClock clock;
  int fired = 0;
  clock.call_after(1s, [&] { ++fired; }).detach();
  clock.advance(1s);
  EXPECT_EQ(fired, 1);
}

TEST(SystemClock, TimerFiresAndCancelWinsBeforeTheDeadline) {
  SystemClock clock;
  std::promise<void> fired;
  Timer t = clock.call_after(1ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);

  std::atomic<int> late_fires{0};
  Timer cancelled = clock.call_after(1h, [&] { ++late_fires; });
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_EQ(late_fires.load(), 0);
}

TEST(SystemClock, CancelWaitsForARunningCallback) {
  SystemClock clock;
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> finished{false};
  auto release_future = release.get_future();
  Timer t = clock.call_after(0ms, [&] {
    entered.set_value();
    release_future.wait();
    finished = true;
  });
  entered.get_future().wait();
  auto cancelling = std::async(std::launch::async, [&] { return t.cancel(); });
  EXPECT_EQ(cancelling.wait_for(20ms), std::future_status::timeout);
  release.set_value();
  EXPECT_FALSE(cancelling.get());
  EXPECT_TRUE(finished);
}

TEST(SystemClock, WaitWithDeadlineTimesOut) {
  SystemClock clock;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  auto before = clock.now();
  EXPECT_FALSE(clock.wait_for(lock, cv, 20ms, [] { return false; }));
  EXPECT_GE(clock.now() - before, 20ms);
}

}  // namespace
}  // namespace tivro::core
