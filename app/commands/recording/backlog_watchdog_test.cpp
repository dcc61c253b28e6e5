#include "app/commands/recording/backlog_watchdog.h"

#include <gtest/gtest.h>

#include "core/sim_clock.h"
#include "tests/support/advance_clock.h"

namespace tivro::commands::recording {
namespace {
using namespace std::chrono_literals;

class BacklogWatchdogTest : public ::testing::Test {
 protected:
  core::SimClock clock;
  core::Runtime runtime{clock};
  std::shared_ptr<audio::capture::AudioCaptureHandoffTelemetry> telemetry =
      std::make_shared<audio::capture::AudioCaptureHandoffTelemetry>();
  std::stop_source stop;
  std::atomic<int> mic_stops{0};

  core::Task<void> spawn(BacklogLimits limits) {
    return spawn_capture_handoff_backlog_watchdog(runtime, 7, telemetry, stop.get_token(), limits,
                                                  [this] { ++mic_stops; });
  }
  // Lets one tick pass once the watchdog waits again.
  void tick() {
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(1s);
  }
  // Ticks until the watchdog ends.
  bool run_out(core::Task<void>& task) {
    return tivro::testing::advance_until_done(clock, task, {.step = 1s, .settle = 20ms});
  }
};

TEST_F(BacklogWatchdogTest, LimitsScaleWithTheCaptureRate) {
  auto l16 = backlog_limits(600, 16000);
  EXPECT_EQ(l16.hard_limit_samples, 9'600'000u);
  EXPECT_EQ(l16.warn_samples, 960'000u);
  auto l48 = backlog_limits(600, 48000);
  EXPECT_EQ(l48.hard_limit_samples, 28'800'000u) << "ten minutes of audio at 48 kHz, not a third of it";
  EXPECT_EQ(l48.warn_samples, 2'880'000u);
}

TEST_F(BacklogWatchdogTest, StopsTheMicrophoneOnlyPastTheHardLimit) {
  auto task = spawn(backlog_limits(600, 16000));
  telemetry->note_send_attempt(9'600'000);
  tick();
  tick();
  EXPECT_EQ(mic_stops.load(), 0) << "exactly at the limit the capture keeps running";
  telemetry->note_send_attempt(1);
  ASSERT_TRUE(run_out(task));
  EXPECT_EQ(mic_stops.load(), 1);
  EXPECT_TRUE(telemetry->snapshot().backlog_abort_requested);
}

TEST_F(BacklogWatchdogTest, EndsOnCancelOrAnAbortAlreadyLatched) {
  auto task = spawn(backlog_limits(1, 16000));
  ASSERT_TRUE(clock.wait_for_waiters(1));
  stop.request_stop();
  ASSERT_TRUE(task.wait_for(core::system_clock(), 10s));
  EXPECT_EQ(mic_stops.load(), 0);

  std::stop_source fresh;
  stop = fresh;
  telemetry->note_send_attempt(100);
  ASSERT_TRUE(telemetry->request_backlog_abort_if_over_limit(10).first);  // someone else aborted
  auto second = spawn(backlog_limits(0, 16000));
  ASSERT_TRUE(run_out(second));
  EXPECT_EQ(mic_stops.load(), 0);
}

}  // namespace
}  // namespace tivro::commands::recording
