// Capture contention: which activity owns capture, computed afresh from the state on every call, the
// start blockers built on it, and the reservation of the capture slot with a user-facing refusal.

#include "app/meeting_capture/recording_status.h"
#include "app/state/app_state.h"
#include "core/log.h"

namespace tivro {
namespace {
using Reason = CaptureContentionReason;

CaptureContentionState state_of(Reason reason, std::optional<std::uint64_t> session = std::nullopt) {
  return CaptureContentionState{reason, session, std::nullopt};
}

// The activity that refused a reservation, for its label: the contention when it names one, else the
// slot's own claims (a note generation or a local note holds the local model).
Reason refusal_reason(const AppState& state, const CaptureContentionState& contention) {
  if (contention.reason) return *contention.reason;
  if (state.session.capture_jobs.generation_claim_alive() || state.llm.local_note_work->load() > 0)
    return Reason::ProfessionalNoteGenerating;
  return Reason::DictationRecording;
}
}  // namespace

std::optional<ProfessionalNoteSession> AppState::professional_note_session() const {
  auto slot = assistant.professional_note_session_cell.lock();
  if (slot.poisoned()) return std::nullopt;
  return *slot;
}

void AppState::set_professional_note_session(ProfessionalNoteSession record) {
  {
    auto slot = assistant.professional_note_session_cell.lock();
    if (!slot.poisoned()) *slot = std::move(record);
  }
  emit_capture_contention_changed();
}

void AppState::update_professional_note_phase(ProfessionalNotePhase phase,
                                              std::optional<std::string> note_id) {
  {
    auto slot = assistant.professional_note_session_cell.lock();
    if (!slot.poisoned()) {
      if (!*slot) {
        *slot = ProfessionalNoteSession{std::nullopt, std::move(note_id), std::nullopt, std::nullopt, phase};
      } else {
        (*slot)->phase = phase;
        if (note_id) (*slot)->note_id = std::move(note_id);
      }
    }
  }
  emit_capture_contention_changed();
}

void AppState::clear_professional_note_session() {
  {
    auto slot = assistant.professional_note_session_cell.lock();
    if (!slot.poisoned()) slot->reset();
  }
  emit_capture_contention_changed();
}

bool AppState::professional_note_owns_capture() const {
  auto note = professional_note_session();
  return note && (note->phase == ProfessionalNotePhase::Recording ||
                  note->phase == ProfessionalNotePhase::FinalizingTranscript);
}

CaptureContentionState AppState::capture_contention() const {
  auto note = professional_note_session();
  if (note && note->phase == ProfessionalNotePhase::Recording)
    return state_of(Reason::ProfessionalNoteRecording, note->recording_session_id);
  if (note && note->phase == ProfessionalNotePhase::FinalizingTranscript)
    return state_of(Reason::ProfessionalNoteFinalizingTranscript, note->recording_session_id);
  if (assistant.meeting_capture_active->load()) {
    CaptureContentionState out{Reason::MeetingRecording, std::nullopt, std::nullopt};
    if (auto meeting = meeting_capture::recording()) out.meeting_id = meeting->meeting_id;
    return out;
  }
  bool is_recording = false;
  bool is_processing = false;
  {
    auto rs = session.recording_state.lock();
    if (!rs.poisoned()) {
      is_recording = rs->is_recording;
      is_processing = rs->is_processing;
    }
  }
  const std::uint64_t session_id = session.recording_session_id->load();
  if (session_id != 0 || is_recording)
    return state_of(Reason::DictationRecording, session_id != 0 ? std::optional(session_id) : std::nullopt);
  if (is_processing) return state_of(Reason::DictationProcessing);
  if (note) return state_of(Reason::ProfessionalNoteGenerating, note->recording_session_id);
  return {};
}

void AppState::emit_capture_contention_changed() const {
  auto handle = resolve_app_handle();
  if (!handle) return;
  if (auto r = handle->emit(kCaptureContentionChanged, capture_contention().to_json()); !r) {
    core::log::get("tivro::state")->warn("Failed to emit capture-contention-changed: {}", r.error().message);
  }
}

std::optional<CaptureContentionState> AppState::dictation_start_blocker() const {
  auto c = capture_contention();
  if (!c.reason) return std::nullopt;
  switch (*c.reason) {
    case Reason::MeetingChatPrewarm:
    case Reason::MeetingChatGenerating:
    case Reason::ProfessionalNoteGenerating:
      return std::nullopt;
    default:
      return c;
  }
}

std::optional<CaptureContentionState> AppState::professional_note_start_blocker() const {
  auto c = capture_contention();
  if (!c.reason) return std::nullopt;
  return c;
}

std::optional<CaptureContentionState> AppState::meeting_start_blocker() const {
  return professional_note_start_blocker();
}

std::optional<CaptureContentionState> AppState::saved_note_generation_start_blocker() const {
  auto note = professional_note_session();
  if (!note) {
    if (session.capture_jobs.generation_claim_alive()) return state_of(Reason::ProfessionalNoteGenerating);
    auto c = capture_contention();
    if (c.reason == Reason::DictationRecording || c.reason == Reason::DictationProcessing)
      return std::nullopt;
    return professional_note_start_blocker();
  }
  if (note->phase == ProfessionalNotePhase::Generating) return state_of(Reason::ProfessionalNoteGenerating);
  return professional_note_start_blocker();
}

std::expected<capture_jobs::WorkLease, capture_jobs::CaptureJobError> AppState::reserve_capture_job(
    capture_jobs::CaptureJobKind kind) {
  if (auto lease = session.capture_jobs.reserve(kind)) return *lease;
  // The label is worked out after the slot's lock is released.
  return core::fail(capture_jobs::CaptureJobErrorKind::Contended,
                    std::string(user_label(refusal_reason(*this, capture_contention()))));
}

std::optional<capture_jobs::CaptureJobKind> AppState::capture_job_work() const {
  return session.capture_jobs.current_work();
}

}  // namespace tivro
