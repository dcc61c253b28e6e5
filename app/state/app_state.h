#pragma once
// The one application state object: built once before the setup step, managed by the application
// host for the life of the process, and reached by every command handler, event handler and task.
// Its members are independent shared cells (see state_cell.h), grouped by the subsystem that owns
// them; each group is declared beside its owner. A task keeps clones of the cells it needs and no lock
// covers two cells; a function that needs one subsystem's cells takes that group. Operations over the
// recording session and capture contention are methods here.
//
// Members whose types belong to other subsystems are held as shared handles of a declared type; their
// owners define the type and fill the cell. Their headers stay out of this one (the local model stack
// is heavy): code that uses such a type includes its header.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/accounts/session.h"
#include "app/asr/state_cells.h"
#include "app/audio/state_cells.h"
#include "app/base/capture_contention.h"
#include "app/base/live_attempt.h"
#include "app/base/recording_types.h"
#include "app/base/state_cell.h"
#include "app/hotkey/error.h"
#include "app/hotkey/state_cells.h"
#include "app/llm/state_cells.h"
#include "app/platform/app_host.h"
#include "app/state/assistant_cells.h"
#include "app/state/capture_jobs.h"
#include "app/state/dictation_start_cells.h"
#include "app/state/recording_session_cells.h"
#include "app/state/service_cells.h"
#include "core/clock.h"

namespace tivro {

// The outcome of a successful terminal claim of a recording session.
struct TerminalClaim {
  std::optional<std::string> local_fallback;
  std::uint64_t session_id = 0;
  std::optional<bool> cloud_asr_upload_expected;
  bool operator==(const TerminalClaim&) const = default;
};

inline constexpr std::uint64_t kCancelWithoutSession = ~std::uint64_t{0};

// Platform services the construction uses.
struct AppStateServices {
  // Builds the Fn/Globe key monitor around the system HID manager (not opened or scheduled), or fails
  // with a text such as "Failed to create IOHIDManager". Not given: the platform has no such monitor.
  std::function<std::expected<std::shared_ptr<hotkey::HIDKeyboardManager>, hotkey::HotkeyError>()>
      create_hid_keyboard_manager;
};

class AppState {
 public:
  // Every member gets its initial value; `clock` is the one time source of the state's operations.
  explicit AppState(std::shared_ptr<core::Clock> clock, const AppStateServices& setup = {});
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  core::Clock& clock() const { return *clock_; }

  asr::RecognitionCells asr;
  audio::CaptureCells capture;
  llm::LanguageModelCells llm;
  RecordingSessionCells session;
  DictationStartCells dictation;
  AssistantCells assistant;
  hotkey::HotkeyCells hotkey;
  ServiceCells services;

  // --- application handle
  // The stored handle, or none before the setup step stored one (or when its lock is poisoned).
  std::optional<platform::AppHandle> resolve_app_handle() const;

  // --- recording sessions
  std::uint64_t begin_recording_session();
  std::uint64_t begin_recording_session_in(std::optional<accounts::session::SessionGuard> guard);
  void clear_recording_session();
  bool reset_recording_session_if_matches(std::uint64_t id);
  std::shared_ptr<LiveDictationAttempt> dictation_attempt(std::uint64_t id);
  void forget_dictation_attempt(std::uint64_t id);
  void set_recording_cloud_asr_upload_expected(std::uint64_t id, bool expected);
  std::optional<bool> recording_cloud_asr_upload_expected_for_session(std::uint64_t id) const;
  void set_recording_local_fallback(std::uint64_t id, std::optional<std::string> reason);
  std::optional<std::string> recording_local_fallback_for_session(std::uint64_t id) const;
  std::optional<SessionLanguageHint> session_language_hint() const;
  void set_session_language_hint(std::optional<SessionLanguageHint> hint);
  bool set_session_language_hint_if_missing(SessionLanguageHint hint);
  std::optional<std::string> app_language_prefill_hint(std::string_view app) const;
  void remember_app_language_prefill_hint(std::string_view app, std::string_view language);
  bool try_begin_cancel();
  bool session_was_cancelled(std::uint64_t id) const;
  bool session_cancel_blocks_rescue(std::optional<std::uint64_t> id) const;
  std::optional<TerminalClaim> try_claim_recording_terminal(std::uint64_t id);
  void set_pending_recording_kind(RecordingKind kind);
  std::optional<RecordingKind> take_pending_recording_kind();
  std::optional<RecordingKind> peek_pending_recording_kind() const;

  // --- capture contention
  std::optional<ProfessionalNoteSession> professional_note_session() const;
  void set_professional_note_session(ProfessionalNoteSession record);
  void update_professional_note_phase(ProfessionalNotePhase phase, std::optional<std::string> note_id);
  void clear_professional_note_session();
  bool professional_note_owns_capture() const;
  CaptureContentionState capture_contention() const;
  void emit_capture_contention_changed() const;
  std::optional<CaptureContentionState> dictation_start_blocker() const;
  std::optional<CaptureContentionState> professional_note_start_blocker() const;
  std::optional<CaptureContentionState> meeting_start_blocker() const;
  std::optional<CaptureContentionState> saved_note_generation_start_blocker() const;
  // A refusal carries the user-facing label of what holds the slot ("Finishing dictation", ...).
  [[nodiscard]] std::expected<capture_jobs::WorkLease, capture_jobs::CaptureJobError> reserve_capture_job(
      capture_jobs::CaptureJobKind kind);
  std::optional<capture_jobs::CaptureJobKind> capture_job_work() const;

 private:
  std::shared_ptr<core::Clock> clock_;
};

}  // namespace tivro
