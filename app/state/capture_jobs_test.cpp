#include "app/state/capture_jobs.h"

#include <gtest/gtest.h>

#include "app/llm/local_orchestrator.h"
#include "app/state/app_state.h"
#include "core/runtime.h"
#include "core/sim_clock.h"
#include "tests/support/advance_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::capture_jobs {
namespace {
using K = CaptureJobKind;

struct Allowed {
  bool dictation, note, meeting, assistant, generation, local_note;
};

// What each claim may do while one kind of claim is alive.
void expect_allowed(CaptureJobs& jobs, const SharedCounter& counter, const Allowed& want,
                    const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(jobs.reserve(K::Dictation).has_value(), want.dictation);
  EXPECT_EQ(jobs.reserve(K::Note).has_value(), want.note);
  EXPECT_EQ(jobs.reserve(K::Meeting).has_value(), want.meeting);
  EXPECT_EQ(jobs.reserve(K::Assistant).has_value(), want.assistant);
  auto generation = jobs.try_generation();
  EXPECT_EQ(generation.has_value(), want.generation);
  if (!generation) {
    EXPECT_EQ(generation.error(),
              (CaptureJobError{CaptureJobErrorKind::Contended, "capture_contention_blocked"}));
  }
  EXPECT_EQ(jobs.try_local_note(counter).has_value(), want.local_note);
}

TEST(CaptureJobsTest, ClaimRulesTable) {
  auto counter = make_counter();
  {
    CaptureJobs jobs;
    auto lease = jobs.reserve(K::Dictation);
    ASSERT_TRUE(lease);
    expect_allowed(jobs, counter, {false, false, false, false, true, false}, "dictation lease");
  }
  {
    CaptureJobs jobs;
    auto lease = jobs.reserve(K::Meeting);
    expect_allowed(jobs, counter, {false, false, false, false, false, false}, "meeting lease");
  }
  {
    CaptureJobs jobs;
    auto claim = jobs.try_generation();
    ASSERT_TRUE(claim);
    expect_allowed(jobs, counter, {true, false, false, false, false, true}, "generation claim");
  }
  {
    CaptureJobs jobs;
    auto local = jobs.try_local_note(counter);
    ASSERT_TRUE(local);
    EXPECT_EQ(counter->load(), 1u);
    expect_allowed(jobs, counter, {true, false, false, false, true, false}, "local-note lease");
    EXPECT_EQ(counter->load(), 1u);
    auto copy = *local;
    local.reset();
    EXPECT_EQ(counter->load(), 1u) << "a copy still holds it";
    copy.reset();
    EXPECT_EQ(counter->load(), 0u);
  }
}

TEST(CaptureJobsTest, DroppedLeaseFreesTheSlotAlthoughTheKindStaysRecorded) {
  CaptureJobs jobs;
  auto lease = jobs.reserve(K::Meeting);
  EXPECT_EQ(jobs.current_work(), K::Meeting);
  lease.reset();
  EXPECT_EQ(jobs.current_work(), std::nullopt);
  EXPECT_TRUE(jobs.try_generation().has_value());
  EXPECT_TRUE(jobs.reserve(K::Dictation).has_value());
}

TEST(CaptureJobsTest, ClaimIsCancelledByItsFlagOrAnAccountSwitch) {
  CaptureJobs jobs;
  auto claim = *jobs.try_generation();
  EXPECT_FALSE(claim->cancelled());
  core::records::board()->advance();
  EXPECT_TRUE(claim->cancelled());
  claim.reset();
  auto second = *jobs.try_generation();
  EXPECT_FALSE(second->cancelled());
  second->cancel_flag()->store(true);
  EXPECT_TRUE(second->cancelled());
}

class LocalNoteWaitTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> clock = std::make_shared<core::SimClock>();
  AppState state{clock};
  core::Runtime runtime{*clock};
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  auto start_wait() {
    return runtime.spawn_blocking([this] { return wait_for_local_note(state, cancel); });
  }
  static constexpr std::chrono::milliseconds kStep{25};
  // Moves simulated time in poll steps until the wait has ended.
  template <class T>
  void drive(core::Task<T>& task) {
    ASSERT_TRUE(testing::advance_until_done(*clock, task, {.step = kStep}));
  }
  // Moves simulated time by `n` poll steps, each once the wait is parked on the clock.
  void poll_steps(int n) { ASSERT_TRUE(testing::advance_parked(*clock, kStep, n)); }
};

TEST_F(LocalNoteWaitTest, TakesTheLeaseOnceIdle) {
  state.session.recording_state.lock()->is_processing = true;
  auto task = start_wait();
  ASSERT_TRUE(clock->wait_for_waiters(1));
  state.session.recording_state.lock()->is_processing = false;
  drive(task);
  auto result = task.wait();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(state.llm.local_note_work->load(), 1u);
}

TEST_F(LocalNoteWaitTest, CancelEndsTheWaitWithinOnePoll) {
  state.session.recording_session_id->store(3);
  auto task = start_wait();
  ASSERT_TRUE(clock->wait_for_waiters(1));
  cancel->store(true);
  poll_steps(1);
  auto result = task.wait();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error(), (CaptureJobError{CaptureJobErrorKind::Cancelled, "cancelled"}));
}

TEST_F(LocalNoteWaitTest, RecordingThatNeverEndsTimesOutAfter300s) {
  state.session.recording_state.lock()->is_recording = true;
  auto task = start_wait();
  const auto started = clock->now();
  drive(task);
  auto result = task.wait();
  EXPECT_GE(clock->now() - started, std::chrono::seconds(300));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error(), (CaptureJobError{CaptureJobErrorKind::TimedOut, "local_note_queue_timeout"}));
  EXPECT_EQ(state.llm.local_note_work->load(), 0u);
}

TEST_F(LocalNoteWaitTest, WaitsForTheLocalModelToFinishItsRequest) {
  testing::TempDir models;
  llm::OrchestratorDeps deps;
  deps.clock = clock.get();
  auto orchestrator = std::make_shared<llm::SidecarLlmOrchestrator>(models.path(), deps);
  ASSERT_TRUE(orchestrator->begin_request().has_value());
  state.llm.llm_orchestrator.set(orchestrator);
  auto task = start_wait();
  poll_steps(10);
  EXPECT_FALSE(task.ready());
  EXPECT_EQ(state.llm.local_note_work->load(), 0u);
  orchestrator->end_request();
  drive(task);
  auto result = task.wait();
  ASSERT_TRUE(result.has_value() && result->has_value());
}

}  // namespace
}  // namespace tivro::capture_jobs
