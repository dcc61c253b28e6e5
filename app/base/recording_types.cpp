#include "app/base/recording_types.h"

namespace tivro {
namespace {

template <class T>
core::Json opt(const std::optional<T>& v) {
  return v ? core::Json(*v) : core::Json(nullptr);
}

}  // namespace

std::string_view recording_kind_text(RecordingKind kind) {
  switch (kind) {
    case RecordingKind::AgentNew:
      return "agent-new";
    case RecordingKind::AgentRefine:
      return "agent-refine";
    case RecordingKind::ProfessionalNote:
      return "professional-note";
    case RecordingKind::Standard:
      break;
  }
  return "standard";
}

core::Json to_json(const RecordingState& rs) {
  core::Json j = core::Json::object();
  j["isRecording"] = rs.is_recording;
  j["isProcessing"] = rs.is_processing;
  j["contextId"] = opt(rs.context_id);
  j["duration"] = rs.duration;
  j["appName"] = opt(rs.app_name);
  j["detectedMode"] = opt(rs.detected_mode);
  j["suggestedMode"] = opt(rs.suggested_mode);
  j["resolvedMode"] = opt(rs.resolved_mode);
  j["isAutoMode"] = rs.is_auto_mode;
  j["appIcon"] = opt(rs.app_icon);
  j["livePreviewText"] = opt(rs.live_preview_text);
  j["livePreviewPending"] = opt(rs.live_preview_pending);
  j["livePreviewLanguage"] = opt(rs.live_preview_language);
  j["bundleId"] = opt(rs.bundle_id);
  j["destination"] = opt(rs.destination);
  if (rs.kind != RecordingKind::Standard) j["kind"] = std::string(recording_kind_text(rs.kind));
  return j;
}

const char* toggle_trigger_mode_name(ToggleTriggerMode mode) {
  return mode == ToggleTriggerMode::Hold ? "hold" : "hands-free";
}

}  // namespace tivro
