#pragma once
// The capture settings of a recording type: which capture kind a dictation is and its switches.

#include <optional>
#include <string>

namespace tivro::audio::capture {

struct DictationCapturePlan {
  std::string capture_kind;  // "push_to_talk", "hands_free", "quick_transcript"
  bool native_macos_backend_enabled = true;
  bool native_macos_fallback_enabled = true;
  bool native_macos_explicit_device_capture_enabled = false;
  bool native_macos_temporary_default_input_route_enabled = true;
  bool voice_processing_enabled = false;
  bool adaptive_gain = false;
  bool dictation_raw_gain_enabled = false;
  bool operator==(const DictationCapturePlan&) const = default;
};

// "push-to-talk" (hands_free when the hotkey is known not to be held) and "quick-transcript" have a
// plan; any other type, or none, has none.
std::optional<DictationCapturePlan> resolve_dictation_capture_plan(
    const std::optional<std::string>& recording_type, std::optional<bool> hold);

}  // namespace tivro::audio::capture
