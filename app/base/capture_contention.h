#pragma once
// Which activity owns capture (a dictation, a meeting, a professional note), as told to the pages in
// the event "capture-contention-changed".

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace tivro {

enum class CaptureContentionReason : std::uint8_t {
  DictationRecording = 0,
  DictationProcessing = 1,
  MeetingRecording = 2,
  MeetingFinalizingTranscriptLocal = 3,
  MeetingGeneratingSummaryLocal = 4,
  MeetingChatPrewarm = 5,
  MeetingChatGenerating = 6,
  ProfessionalNoteRecording = 7,
  ProfessionalNoteFinalizingTranscript = 8,
  ProfessionalNoteGenerating = 9,
};

const char* reason_name(CaptureContentionReason reason);
// The label a user is shown when this activity blocks what they asked for.
const char* user_label(CaptureContentionReason reason);

inline constexpr const char* kCaptureContentionChanged = "capture-contention-changed";

struct CaptureContentionState {
  // none: idle; otherwise the phase named after its reason.
  std::optional<CaptureContentionReason> reason;
  std::optional<std::uint64_t> session_id;
  std::optional<std::string> meeting_id;

  bool idle() const { return !reason.has_value(); }
  // {"phase", "reason"?, "sessionId"?, "meetingId"?}; absent keys are left out.
  core::Json to_json() const;
  bool operator==(const CaptureContentionState&) const = default;
};

enum class ProfessionalNotePhase : std::uint8_t { Recording = 0, FinalizingTranscript = 1, Generating = 2 };

struct ProfessionalNoteSession {
  std::optional<std::uint64_t> recording_session_id;
  std::optional<std::string> note_id;
  // Texts owned by the note capture.
  std::optional<std::string> title;
  std::optional<std::string> template_id;
  ProfessionalNotePhase phase = ProfessionalNotePhase::Recording;
  bool operator==(const ProfessionalNoteSession&) const = default;
};

}  // namespace tivro
