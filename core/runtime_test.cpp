#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>

#include "core/channel.h"
#include "core/sim_clock.h"

namespace tivro::core {
namespace {

using namespace std::chrono_literals;

RuntimeOptions small_pools() {
  RuntimeOptions o;
  o.task_threads = 2;
  o.blocking_threads = 1;
  return o;
}

TEST(Runtime, SpawnReturnsTheValueAndRunsVoidWork) {
  Runtime rt(system_clock(), small_pools());
  EXPECT_EQ(rt.spawn([] { return 6 * 7; }).wait().value(), 42);
  std::atomic<bool> ran{false};
  EXPECT_TRUE(rt.spawn_blocking([&] { ran = true; }).wait().has_value());
  EXPECT_TRUE(ran);
}

// Each task spawns the next and waits for it: with starting pools of two threads, a fixed pool would
// deadlock at depth three.
int nested(Runtime& rt, int depth) {
  if (depth == 0) return 0;
  return rt.spawn([&rt, depth] { return nested(rt, depth - 1); }).wait().value() + 1;
}

TEST(Runtime, NestedWaitsDeeperThanThePoolDoNotDeadlock) {
  Runtime rt(system_clock(), small_pools());
  auto result = rt.spawn([&] { return nested(rt, 40); }).wait_for(system_clock(), 30s);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, 40);
  EXPECT_GT(rt.task_pool().thread_count(), 2u);
}

TEST(Runtime, ManyTasksBlockedOnOneLatchAllFinish) {
  Runtime rt(system_clock(), small_pools());
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::vector<Task<int>> waiting;
  for (int i = 0; i < 16; ++i) waiting.push_back(rt.spawn_blocking([open, i] { open.wait(); return i; }));
  // The work that opens the gate is queued behind sixteen blocked threads.
  rt.spawn_blocking([&] { gate.set_value(); });
  int sum = 0;
  for (auto& t : waiting) sum += t.wait_for(system_clock(), 30s).value();
  EXPECT_EQ(sum, 120);
}

TEST(Runtime, ExceptionIsCaughtReportedAndThePoolKeepsRunning) {
  std::vector<std::string> reports;
  std::mutex m;
  Runtime rt(system_clock(), small_pools(), [&](std::string_view where, std::string_view what) {
    std::lock_guard lock(m);
    reports.push_back(std::string(where) + ": " + std::string(what));
  });
  auto failed = rt.spawn([]() -> int { throw std::runtime_error("boom"); }, "parse-job").wait();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, TaskError::Kind::Failed);
  EXPECT_EQ(failed.error().message, "boom");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "parse-job: boom");
  EXPECT_EQ(rt.spawn([] { return 1; }).wait().value(), 1);
}

TEST(Runtime, AWaitTimesOutOnTheClockAndTheResultStaysAvailable) {
  SimClock clock;
  Runtime rt(clock, small_pools());
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto task = rt.spawn([gate] { gate.wait(); return 5; });
  auto waited = std::async(std::launch::async, [&] { return task.wait_for(clock, 5s); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(5s);
  auto r = waited.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, TaskError::Kind::TimedOut);
  release.set_value();
  EXPECT_EQ(task.wait().value(), 5);
}

TEST(Runtime, StopTokenReachesWorkThatAsksForIt) {
  Runtime rt(system_clock(), small_pools());
  auto task = rt.spawn([](std::stop_token stop) {
    Channel<int> never;
    return never.recv_for(system_clock(), 30s, stop).error();
  });
  task.request_stop();
  EXPECT_EQ(task.wait_for(system_clock(), 30s).value(), RecvError::Stopped);
}

TEST(Runtime, SpawnAfterRunsOnThePoolAndCancelStopsIt) {
  SimClock clock;
  Runtime rt(clock, small_pools());
  std::promise<std::thread::id> ran_on;
  std::atomic<int> cancelled_runs{0};
  Timer t = rt.spawn_after(2s, [&] { ran_on.set_value(std::this_thread::get_id()); });
  Timer c = rt.spawn_after(2s, [&] { ++cancelled_runs; });
  EXPECT_TRUE(c.cancel());
  clock.advance(2s);
  auto id = ran_on.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());  // the clock only hands the work over
  EXPECT_EQ(cancelled_runs.load(), 0);
}

TEST(Runtime, WorkAfterShutdownIsRejected) {
  Runtime rt(system_clock(), small_pools());
  rt.shutdown();
  auto r = rt.spawn([] { return 1; }).wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, TaskError::Kind::Rejected);
}

TEST(ElasticPool, IdleThreadsBeyondTheMinimumRetire) {
  ElasticPool pool({"test-pool", 1, 64, 20ms});
  std::promise<void> gate;
  auto open = gate.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) pool.post([open, &done] { open.wait(); ++done; });
  EXPECT_GE(pool.thread_count(), 8u);
  gate.set_value();
  EXPECT_TRUE(pool.wait_for_threads_at_most(1, 10s));
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_EQ(done.load(), 8);
}

}  // namespace
}  // namespace tivro::core
