#include "app/base/recording_types.h"

#include "core/json.h"

namespace tivro {
std::string_view recording_kind_text(RecordingKind kind) {
  return core::enum_text(kind);
}

core::Json to_json(const RecordingState& rs) {
  core::Json j = core::Json::object();
  j["isRecording"] = rs.is_recording;
  j["isProcessing"] = rs.is_processing;
  j["contextId"] = core::json_or_null(rs.context_id);
  j["duration"] = rs.duration;
  j["appName"] = core::json_or_null(rs.app_name);
  j["detectedMode"] = core::json_or_null(rs.detected_mode);
  j["suggestedMode"] = core::json_or_null(rs.suggested_mode);
  j["resolvedMode"] = core::json_or_null(rs.resolved_mode);
  j["isAutoMode"] = rs.is_auto_mode;
  j["appIcon"] = core::json_or_null(rs.app_icon);
  j["livePreviewText"] = core::json_or_null(rs.live_preview_text);
  j["livePreviewPending"] = core::json_or_null(rs.live_preview_pending);
  j["livePreviewLanguage"] = core::json_or_null(rs.live_preview_language);
  j["bundleId"] = core::json_or_null(rs.bundle_id);
  j["destination"] = core::json_or_null(rs.destination);
  if (rs.kind != RecordingKind::Standard) j["kind"] = std::string(recording_kind_text(rs.kind));
  return j;
}

const char* toggle_trigger_mode_name(ToggleTriggerMode mode) {
  return mode == ToggleTriggerMode::Hold ? "hold" : "hands-free";
}

}  // namespace tivro
