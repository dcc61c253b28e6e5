#pragma once
// Which meeting is being recorded, as the meeting capture reports it to the rest of the program.

#include <expected>
#include <optional>
#include <string>

#include "core/expected.h"

namespace tivro::meeting_capture {

// NotRecording: no meeting is being recorded.
enum class MeetingCaptureErrorKind { NotRecording };
using MeetingCaptureError = core::Error<MeetingCaptureErrorKind>;

struct RecordingStatus {
  std::string meeting_id;  // hyphenated lower-case UUID
};

// The meeting being recorded, or the error (NotRecording) "No meeting is recording.".
[[nodiscard]] std::expected<RecordingStatus, MeetingCaptureError> recording();
// Set by the meeting capture when a meeting starts recording (none when it ends).
void set_recording(std::optional<RecordingStatus> status);

}  // namespace tivro::meeting_capture
