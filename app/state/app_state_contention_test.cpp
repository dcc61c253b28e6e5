#include <gtest/gtest.h>

#include "app/meeting_capture/recording_status.h"
#include "app/platform/sim_app_host.h"
#include "app/state/app_state.h"
#include "core/sim_clock.h"
#include "tests/support/log_capture.h"

namespace tivro {
namespace {
using capture_jobs::CaptureJobKind;
using core::Json;
using P = ProfessionalNotePhase;

class ContentionTest : public ::testing::Test {
 protected:
  void TearDown() override { meeting_capture::set_recording(std::nullopt); }
  AppState s{std::make_shared<core::SimClock>()};
  Json contention() { return s.capture_contention().to_json(); }
};

TEST_F(ContentionTest, FirstMatchingActivityOwnsCapture) {
  EXPECT_EQ(contention(), Json::parse(R"({"phase":"idle"})"));

  s.session.recording_state.lock()->is_processing = true;
  EXPECT_EQ(contention(), Json::parse(R"({"phase":"dictation_processing","reason":"dictation_processing"})"));
  ASSERT_TRUE(s.dictation_start_blocker().has_value());
  EXPECT_FALSE(s.dictation_start_blocker()->to_json().contains("sessionId"));

  auto id = s.begin_recording_session();
  EXPECT_EQ(contention(),
            Json({{"phase", "dictation_recording"}, {"reason", "dictation_recording"}, {"sessionId", id}}));

  // A note generating beside a recording dictation: the dictation owns capture.
  s.assistant.professional_note_session_cell.set(
      ProfessionalNoteSession{std::nullopt, "n1", {}, {}, P::Generating});
  EXPECT_EQ(contention()["phase"], "dictation_recording");

  // A meeting wins over the dictation.
  s.assistant.meeting_capture_active->store(true);
  meeting_capture::set_recording(meeting_capture::RecordingStatus{"0190e4a2-7c1b-7d00-8000-00000000abcd"});
  EXPECT_EQ(contention(), Json({{"phase", "meeting_recording"},
                                {"reason", "meeting_recording"},
                                {"meetingId", "0190e4a2-7c1b-7d00-8000-00000000abcd"}}));
  meeting_capture::set_recording(std::nullopt);
  EXPECT_FALSE(contention().contains("meetingId"));

  // A recording professional note wins over everything.
  s.assistant.professional_note_session_cell.set(ProfessionalNoteSession{9, "n1", {}, {}, P::Recording});
  EXPECT_EQ(contention(), Json({{"phase", "professional_note_recording"},
                                {"reason", "professional_note_recording"},
                                {"sessionId", 9}}));
}

TEST_F(ContentionTest, GeneratingNoteAloneDoesNotBlockADictation) {
  s.assistant.professional_note_session_cell.set(
      ProfessionalNoteSession{std::nullopt, "n1", {}, {}, P::Generating});
  EXPECT_EQ(contention()["phase"], "professional_note_generating");
  EXPECT_FALSE(s.dictation_start_blocker().has_value());
  EXPECT_TRUE(s.professional_note_start_blocker().has_value());
  EXPECT_TRUE(s.meeting_start_blocker().has_value());
  EXPECT_EQ(
      s.saved_note_generation_start_blocker()->to_json(),
      Json::parse(R"({"phase":"professional_note_generating","reason":"professional_note_generating"})"));
}

TEST_F(ContentionTest, SavedNoteGenerationBlockers) {
  // While a dictation records or processes: allowed.
  s.begin_recording_session();
  EXPECT_FALSE(s.saved_note_generation_start_blocker().has_value());
  s.clear_recording_session();
  s.session.recording_state.lock()->is_processing = true;
  EXPECT_FALSE(s.saved_note_generation_start_blocker().has_value());
  s.session.recording_state.lock()->is_processing = false;
  // While a meeting records: blocked.
  s.assistant.meeting_capture_active->store(true);
  EXPECT_EQ(s.saved_note_generation_start_blocker()->reason, CaptureContentionReason::MeetingRecording);
  s.assistant.meeting_capture_active->store(false);
  // While another generation claim lives: blocked, without ids.
  auto claim = s.session.capture_jobs.try_generation();
  ASSERT_TRUE(claim);
  EXPECT_EQ(
      s.saved_note_generation_start_blocker()->to_json(),
      Json::parse(R"({"phase":"professional_note_generating","reason":"professional_note_generating"})"));
  claim->reset();
  EXPECT_FALSE(s.saved_note_generation_start_blocker().has_value());
}

TEST_F(ContentionTest, RefusedReservationCarriesTheBlockersLabel) {
  s.begin_recording_session();
  auto lease = s.reserve_capture_job(CaptureJobKind::Dictation);
  ASSERT_TRUE(lease.has_value());
  EXPECT_EQ(s.capture_job_work(), CaptureJobKind::Dictation);
  EXPECT_EQ(
      s.reserve_capture_job(CaptureJobKind::Meeting).error(),
      (capture_jobs::CaptureJobError{capture_jobs::CaptureJobErrorKind::Contended, "Finishing dictation"}));
  lease->reset();
  s.clear_recording_session();

  auto meeting = s.reserve_capture_job(CaptureJobKind::Meeting);
  s.assistant.meeting_capture_active->store(true);
  EXPECT_EQ(s.reserve_capture_job(CaptureJobKind::Note).error().message, "Meeting is recording");
  s.assistant.meeting_capture_active->store(false);
  meeting->reset();

  // A saved-note generation with no note session: nothing in the contention, the claim refuses.
  auto claim = s.session.capture_jobs.try_generation();
  ASSERT_TRUE(claim);
  EXPECT_TRUE(s.capture_contention().idle());
  EXPECT_EQ(s.reserve_capture_job(CaptureJobKind::Meeting).error().message, "Writing note");
}

TEST_F(ContentionTest, NoteSessionChangesAreEmitted) {
  // Before the application handle exists nothing is emitted and nothing fails.
  s.update_professional_note_phase(P::Recording, "n1");
  auto host = platform::SimAppHost::create();
  s.services.app_handle.set(host->handle());
  s.update_professional_note_phase(P::FinalizingTranscript, std::nullopt);
  EXPECT_EQ(s.professional_note_session()->note_id, "n1");
  EXPECT_TRUE(s.professional_note_owns_capture());
  s.update_professional_note_phase(P::Generating, "n2");
  EXPECT_FALSE(s.professional_note_owns_capture());
  s.clear_professional_note_session();
  EXPECT_FALSE(s.professional_note_session().has_value());

  auto events = host->emitted();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.event, "capture-contention-changed");
  EXPECT_EQ(events[0].payload["phase"], "professional_note_finalizing_transcript");
  EXPECT_EQ(events[1].payload["phase"], "professional_note_generating");
  EXPECT_EQ(events[2].payload, Json::parse(R"({"phase":"idle"})"));

  testing::LogCapture logs;
  host->set_emit_failure("window gone");
  s.emit_capture_contention_changed();
  EXPECT_TRUE(logs.contains("Failed to emit capture-contention-changed: window gone"));
}

TEST_F(ContentionTest, PoisonedNoteSessionReadsAsNoneButStillEmits) {
  auto host = platform::SimAppHost::create();
  s.services.app_handle.set(host->handle());
  s.assistant.professional_note_session_cell.set(ProfessionalNoteSession{1, "n", {}, {}, P::Recording});
  s.assistant.professional_note_session_cell.poison_for_tests();
  EXPECT_TRUE(s.capture_contention().idle());
  s.clear_professional_note_session();
  EXPECT_EQ(host->emitted().size(), 1u);
}

}  // namespace
}  // namespace tivro
