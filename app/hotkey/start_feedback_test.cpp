#include "app/hotkey/start_feedback.h"

#include <gtest/gtest.h>

#include "tests/support/hotkey_doubles.h"
#include "tests/support/log_capture.h"

namespace tivro::hotkey {
namespace {

using namespace std::chrono_literals;

class FakeNotch final : public NotchSurface {
 public:
  std::atomic<bool> on{true};
  bool enabled() override { return on; }
  std::expected<void, HotkeyError> paint(const RecordingState& state, std::uint64_t generation) override {
    std::lock_guard lock(mutex);
    painted.emplace_back(state.is_recording, generation);
    return {};
  }
  void sync_state() override {
    {
      std::lock_guard lock(mutex);
      ++syncs;
    }
    cv.notify_all();
  }
  void show() override {
    std::lock_guard lock(mutex);
    ++shows;
  }
  std::optional<RecordingState> current_state() override {
    RecordingState current;
    current.is_processing = true;
    current.context_id = 7;
    current.duration = 2;
    return current;
  }
  bool wait_syncs(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return syncs >= n; });
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::uint64_t>> painted;
  int syncs = 0;
  int shows = 0;
};

TEST(OptimisticNotch, OnlyTheLatestStartResyncsAfter1200Ms) {
  core::SimClock clock;
  core::Runtime runtime{clock};
  auto notch = std::make_shared<FakeNotch>();
  testing::FakeBackend backend;
  OptimisticNotch optimistic(runtime, notch);
  optimistic.start(backend);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(500ms);
  optimistic.start(backend);
  ASSERT_TRUE(clock.wait_for_waiters(2));
  EXPECT_EQ(optimistic.slot().generation, 2u);
  clock.advance(700ms);  // the first watchdog wakes and finds a newer start
  EXPECT_TRUE(optimistic.slot().instant.has_value());
  clock.advance(499ms);
  EXPECT_EQ(notch->syncs, 0);
  clock.advance(1ms);
  ASSERT_TRUE(notch->wait_syncs(1));
  runtime.shutdown();
  EXPECT_EQ(notch->syncs, 1);
  EXPECT_FALSE(optimistic.slot().instant.has_value());
  EXPECT_EQ(notch->painted, (std::vector<std::pair<bool, std::uint64_t>>{{true, 1}, {true, 2}}));
  EXPECT_EQ(notch->shows, 2);
}

TEST(OptimisticNotch, NothingIsPaintedWhenDisabledOrWhileTheAgentPanelIsShown) {
  core::SimClock clock;
  core::Runtime runtime{clock};
  auto notch = std::make_shared<FakeNotch>();
  testing::FakeBackend backend;
  OptimisticNotch optimistic(runtime, notch);
  notch->on = false;
  optimistic.start(backend);
  notch->on = true;
  backend.panel_visible = true;
  optimistic.start(backend);
  EXPECT_TRUE(notch->painted.empty());
  EXPECT_EQ(clock.waiters(), 0u);
  EXPECT_EQ(optimistic.slot().generation, 0u);
}

TEST(StartCue, PlaysOnlyWhenEnabledAndAFailureIsOnlyLogged) {
  tivro::testing::LogCapture logs;
  testing::FakeBackend backend;
  backend.cue_enabled = false;
  play_native_start_cue(backend, [] { return true; });
  EXPECT_TRUE(backend.calls().empty());
  backend.cue_enabled = true;
  backend.cue_fails = true;
  play_native_start_cue(backend, [] { return true; });
  EXPECT_EQ(backend.calls(), std::vector<std::string>{"cue"});
  EXPECT_EQ(logs.of("tivro::hotkey"),
            std::vector<std::string>{"warning|Failed to play native hotkey start cue: no output device"});
}

}  // namespace
}  // namespace tivro::hotkey
