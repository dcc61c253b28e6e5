#pragma once
// Which meeting is being recorded, as the meeting capture reports it to the rest of the program.

#include <expected>
#include <optional>
#include <string>

namespace tivro::meeting_capture {

struct RecordingStatus {
  std::string meeting_id;  // hyphenated lower-case UUID
};

// The meeting being recorded, or the error "No meeting is recording.".
std::expected<RecordingStatus, std::string> recording();
// Set by the meeting capture when a meeting starts recording (none when it ends).
void set_recording(std::optional<RecordingStatus> status);

}  // namespace tivro::meeting_capture
