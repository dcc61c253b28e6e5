#include "app/utils/main_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/platform/sim_ui_loop.h"
#include "app/utils/runtime_safety.h"
#include "core/sim_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace tivro::utils::main_thread {
namespace {

using namespace std::chrono_literals;

// A loop that accepts work and destroys it unrun, like an event loop torn down with work queued.
class DroppingLoop final : public platform::UiLoop {
 public:
  void run() override {}
  void quit() override {}
  bool post(std::function<void()> work) override {
    work = nullptr;
    return true;
  }
  bool is_ui_thread() const override { return false; }
};

class MainThreadTest : public ::testing::Test {
 protected:
  MainThreadTest() { loop.adopt_current_thread(); }
  std::string here(int line) const { return std::string(__FILE__) + ":" + std::to_string(line); }

  testing::LogCapture logs;
  testing::TempDir dir{"main-thread"};
  core::SimClock clock;
  platform::SimUiLoop loop;
  crash_logger::CrashLoggerSlot slot;
  MainThreadRunner runner{loop, clock, &slot};
};

TEST_F(MainThreadTest, BlockingOnTheUiThreadRunsInlineWithoutRecords) {
  EXPECT_EQ(*runner.run_on_main_blocking([] { return 7; }), 7);
  int line = __LINE__ + 1;
  auto panic = runner.run_on_main_blocking([]() -> int { throw std::runtime_error("bad index"); });
  EXPECT_EQ(panic.error(), (MainThreadError{MainThreadErrorKind::Panicked,
                                            "Main thread task panicked at " + here(line) + ": bad index"}));
  EXPECT_TRUE(logs.of("tivro::main_thread_watchdog").empty());
  // Nested blocking calls from the UI thread run inline too.
  EXPECT_EQ(*runner.run_on_main_blocking([&] { return *runner.run_on_main_blocking([] { return 3; }) + 1; }),
            4);
}

TEST_F(MainThreadTest, StalledUiThreadTimesOutAfterFiveSecondsAndTheWorkStillRunsLater) {
  slot.logger.emplace(dir.path(), "1.0.0", clock);
  loop.set_stalled(true);
  bool ran = false;
  int line = __LINE__ + 2;
  auto caller = std::async(std::launch::async, [&] {
    return runner.run_on_main_blocking([&] {
      ran = true;
      clock.advance(6s);  // the operation keeps the UI thread busy for six seconds
      return 1;
    });
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(4999ms);
  EXPECT_EQ(caller.wait_for(20ms), std::future_status::timeout);
  clock.advance(1ms);
  auto out = caller.get();
  EXPECT_EQ(out.error(),
            (MainThreadError{MainThreadErrorKind::Timeout, "Timeout waiting for main thread operation"}));
  EXPECT_FALSE(ran);

  auto summary = slot.logger->get_crash_summary();
  ASSERT_EQ(summary.total_crashes, 1u);
  EXPECT_EQ(summary.recent_crashes[0].crash_type, "Main Thread Timeout");
  EXPECT_EQ(summary.recent_crashes[0].severity, crash_logger::CrashSeverity::Error);
  EXPECT_EQ(summary.recent_crashes[0].message,
            "Timeout waiting for main thread operation (5s) at " + here(line));

  loop.set_stalled(false);
  EXPECT_EQ(loop.run_pending(), 1u);
  EXPECT_TRUE(ran);
  auto records = logs.of("tivro::main_thread_watchdog");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "info|main_thread_task start (blocking) file=" + std::string(__FILE__) +
                            " line=" + std::to_string(line));
  EXPECT_EQ(records[1], "info|main_thread_task done (blocking) file=" + std::string(__FILE__) +
                            " line=" + std::to_string(line) + " elapsed_ms=6000");
}

TEST_F(MainThreadTest, PostedWorkAnswersValuesAndPanicsToEveryWaitingWay) {
  auto blocking =
      std::async(std::launch::async, [&] { return runner.run_on_main_blocking([] { return 5; }); });
  int line = __LINE__ + 2;
  auto pending = std::async(std::launch::async, [&] {
    return runner.run_on_main_async([]() -> std::string { throw std::string("owned text"); }).wait();
  });
  auto odd =
      std::async(std::launch::async, [&] { return runner.run_on_main_async([] { throw 42; }).wait(); });
  std::thread ui([&] { loop.run(); });
  EXPECT_EQ(*blocking.get(), 5);
  EXPECT_EQ(pending.get().error().message, "Main thread task panicked at " + here(line) + ": owned text");
  auto odd_error = odd.get().error();
  EXPECT_EQ(odd_error.kind, MainThreadErrorKind::Panicked);
  EXPECT_TRUE(odd_error.message.ends_with(": unknown panic payload"));
  loop.quit();
  ui.join();
}

TEST_F(MainThreadTest, PlatformExceptionsInsideAGuardComeBackAsTheGuardsOwnResult) {
  auto guarded = std::async(std::launch::async, [&] {
    return runner.run_on_main_blocking([] {
      return runtime_safety::runtime_try(
          []() -> int { throw platform::PlatformException("NSRangeException", "x"); });
    });
  });
  std::thread ui([&] { loop.run(); });
  auto out = guarded.get();
  loop.quit();
  ui.join();
  ASSERT_TRUE(out.has_value());  // the runner delivered the guard's failure, not a panic
  EXPECT_EQ(out->error().kind, runtime_safety::RuntimeErrorKind::PlatformRaised);
  EXPECT_EQ(out->error().message, runtime_safety::kPlatformExceptionText);
}

TEST_F(MainThreadTest, AQuitLoopFailsAtOnceAndRecordsNoTimeout) {
  slot.logger.emplace(dir.path(), "1.0.0", clock);
  loop.quit();
  std::thread other([&] {
    bool ran = false;
    for (const auto& error : {runner.run_on_main_blocking([] { return 1; }).error(),
                              runner.run_on_main_async([] { return 1; }).wait().error()}) {
      EXPECT_EQ(error.kind, MainThreadErrorKind::Unavailable);
      EXPECT_EQ(error.message.rfind("Failed to run on main thread: ", 0), 0u);
    }
    runner.run_on_main([&] { ran = true; });
    EXPECT_FALSE(ran);
  });
  other.join();
  EXPECT_EQ(slot.logger->get_crash_summary().total_crashes, 0u);
}

TEST_F(MainThreadTest, DroppedWorkEndsTheWaitAtOnce) {
  DroppingLoop dropping;
  MainThreadRunner r(dropping, clock, &slot);
  slot.logger.emplace(dir.path(), "1.0.0", clock);
  EXPECT_EQ(r.run_on_main_blocking([] { return 1; }).error(),
            (MainThreadError{MainThreadErrorKind::Timeout, "Timeout waiting for main thread operation"}));
  EXPECT_EQ(r.run_on_main_async([] { return 1; }).wait().error(),
            (MainThreadError{MainThreadErrorKind::Unavailable, "Failed to receive result from main thread"}));
  EXPECT_EQ(slot.logger->get_crash_summary().total_crashes, 1u);
}

TEST_F(MainThreadTest, TimeoutWithoutAFreeCrashLoggerWritesOneErrorRecord) {
  DroppingLoop dropping;
  struct Case {
    const char* name;
    bool registered;
    bool installed;
    bool held;
  };
  for (auto c :
       {Case{"state not registered", false, false, false}, Case{"no crash logger", true, false, false},
        Case{"lock held elsewhere", true, true, true}}) {
    SCOPED_TRACE(c.name);
    testing::LogCapture local;
    crash_logger::CrashLoggerSlot s;
    if (c.installed) s.logger.emplace(dir.path(), "1", clock);
    std::unique_lock hold(s.mutex, std::defer_lock);
    if (c.held) hold.lock();
    MainThreadRunner r(dropping, clock, c.registered ? &s : nullptr);
    int line = __LINE__ + 1;
    EXPECT_EQ(r.run_on_main_blocking([] { return 1; }).error().message,
              "Timeout waiting for main thread operation");
    EXPECT_EQ(
        local.of("tivro::utils::main_thread"),
        std::vector<std::string>{"error|Timeout waiting for main thread operation (5s) at " + here(line)});
    if (c.held) hold.unlock();
    if (c.installed) {
      EXPECT_EQ(s.logger->get_crash_summary().total_crashes, 0u);
    }
  }
}

TEST_F(MainThreadTest, NoWaitRunsImmediatelyOnTheUiThreadAndLogsPanicsElsewhere) {
  bool ran = false;
  runner.run_on_main([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(logs.of("tivro::main_thread_watchdog").size(), 2u);
  std::thread([&] { runner.run_on_main([] { throw std::runtime_error("oops"); }); }).join();
  EXPECT_EQ(loop.run_pending(), 1u);
  auto errors = logs.of("tivro::utils::main_thread");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].ends_with(": oops"));
}

}  // namespace
}  // namespace tivro::utils::main_thread
