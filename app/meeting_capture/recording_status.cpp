#include "app/meeting_capture/recording_status.h"

#include <mutex>

namespace tivro::meeting_capture {
namespace {
std::mutex g_mutex;
std::optional<RecordingStatus> g_status;
}  // namespace

std::expected<RecordingStatus, MeetingCaptureError> recording() {
  std::lock_guard lock(g_mutex);
  if (!g_status) return core::fail(MeetingCaptureErrorKind::NotRecording, "No meeting is recording.");
  return *g_status;
}

void set_recording(std::optional<RecordingStatus> status) {
  std::lock_guard lock(g_mutex);
  g_status = std::move(status);
}

}  // namespace tivro::meeting_capture
