#include "app/pasteboard/focus_capture.h"

#include <gtest/gtest.h>

#include <future>

#include "app/pasteboard/edit_monitor.h"
#include "app/platform/sim_desktop.h"
#include "tests/support/sim_pump.h"

namespace tivro::pasteboard {
namespace {

using namespace std::chrono_literals;

class FocusCaptureTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> sim = std::make_shared<core::SimClock>();
  testing::DeadlineClock clock{sim};
  core::Runtime runtime{clock};
  platform::SimDesktop desktop{clock};
  std::int32_t notes = desktop.launch({.bundle_id = "com.apple.Notes", .name = "Notes"});

  // `count_pool` off when a read hangs outside the clock on purpose.
  FocusedBeforeCapture capture(SnapshotReader read, std::optional<std::string> bundle,
                               bool count_pool = true) {
    return testing::run_on_sim_clock(
        clock,
        [&] {
          return *spawn_focused_before_capture(runtime, read, bundle, std::nullopt)
                      .wait_until(clock, core::Clock::time_point::max());
        },
        count_pool ? &runtime : nullptr);
  }
};

TEST_F(FocusCaptureTest, FirstReadFromTheDesktop) {
  desktop.set_frontmost(notes);
  desktop.set_field_text(notes, "Dear Ann,");
  auto c = capture([&] { return edit_monitor::read_focused_control_snapshot(desktop, desktop); },
                   "com.apple.Notes");
  ASSERT_TRUE(c.snapshot);
  EXPECT_EQ(c.snapshot->value, "Dear Ann,");
  EXPECT_EQ(c.snapshot->role, "AXTextArea");
  EXPECT_EQ(c.attempts, 1u);
  EXPECT_EQ(c.elapsed_ms, 0u);
  EXPECT_EQ(c.budget_ms, 200u);
}

TEST_F(FocusCaptureTest, EmptyReadsThenFailedThenNoCapture) {
  int reads = 0;
  auto c = capture(
      [&]() -> std::optional<FocusedControlSnapshot> {
        ++reads;
        return std::nullopt;
      },
      "com.google.Chrome");
  EXPECT_EQ(c.attempts, 3u);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(c.elapsed_ms, 80u);
  EXPECT_EQ(c.budget_ms, 120u);

  FocusedBeforeState state;
  state.task = spawn_focused_before_capture(
      runtime, [] { return std::optional<FocusedControlSnapshot>{}; }, "com.apple.Notes", std::nullopt);
  auto first = testing::run_on_sim_clock(
      clock, [&] { return resolve_focused_before_snapshot(state, clock); }, &runtime);
  EXPECT_EQ(first, FocusedBeforeStatus::CaptureFailed);
  EXPECT_EQ(resolve_focused_before_snapshot(state, clock), FocusedBeforeStatus::NoCapture);
}

TEST_F(FocusCaptureTest, SlowReadIsCutOffByTheBudget) {
  // The read hangs until the test lets it go (it is not parked on the clock).
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto c = capture(
      [released]() -> std::optional<FocusedControlSnapshot> {
        released.wait();
        return FocusedControlSnapshot{.value = "late"};
      },
      "com.apple.Notes", false);
  release.set_value();
  EXPECT_FALSE(c.snapshot);
  EXPECT_EQ(c.elapsed_ms, 200u);
  EXPECT_EQ(c.attempts, 2u);
}

TEST_F(FocusCaptureTest, StoredSnapshotAnswersWithoutWaiting) {
  FocusedBeforeState state;
  EXPECT_EQ(resolve_focused_before_snapshot(state, clock), FocusedBeforeStatus::NoCapture);
  state.snapshot = FocusedControlSnapshot{.value = "x"};
  EXPECT_EQ(resolve_focused_before_snapshot(state, clock), FocusedBeforeStatus::Captured);
}

TEST_F(FocusCaptureTest, DirectInsertionChecksTheProcess) {
  desktop.set_frontmost(notes);
  desktop.set_field_text(notes, "Hi ");
  EXPECT_FALSE(edit_monitor::replace_focused_selection(desktop, desktop, "there", std::nullopt));
  auto other = desktop.launch({.bundle_id = "com.apple.mail", .name = "Mail"});
  EXPECT_FALSE(edit_monitor::replace_focused_selection(desktop, desktop, "there", other));
  auto ok = edit_monitor::replace_focused_selection(desktop, desktop, "there", notes);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->baseline, "Hi ");
  EXPECT_EQ(desktop.field_text(notes), "Hi there");
}

}  // namespace
}  // namespace tivro::pasteboard
