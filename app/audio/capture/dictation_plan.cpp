#include "app/audio/capture/dictation_plan.h"

namespace tivro::audio::capture {

std::optional<DictationCapturePlan> resolve_dictation_capture_plan(
    const std::optional<std::string>& recording_type, std::optional<bool> hold) {
  if (!recording_type) return std::nullopt;
  DictationCapturePlan plan;
  if (*recording_type == "push-to-talk") {
    plan.capture_kind = (hold.has_value() && !*hold) ? "hands_free" : "push_to_talk";
    return plan;
  }
  if (*recording_type == "quick-transcript") {
    plan.capture_kind = "quick_transcript";
    return plan;
  }
  return std::nullopt;
}

}  // namespace tivro::audio::capture
