#include "app/hotkey/types.h"

namespace tivro::hotkey {

std::string_view wire_text(HotkeyErrorCode code) {
  switch (code) {
    case HotkeyErrorCode::PlatformUnsupported:
      return "platform_unsupported";
    case HotkeyErrorCode::PermissionRequired:
      return "permission_required";
    case HotkeyErrorCode::ValidationFailed:
      return "validation_failed";
    case HotkeyErrorCode::MonitorUnavailable:
      return "monitor_unavailable";
    case HotkeyErrorCode::Busy:
      return "busy";
    case HotkeyErrorCode::Internal:
      return "internal";
  }
  return "internal";
}

HotkeyCommandErrorPayload HotkeyCommandErrorPayload::permission_required(const std::string& permission_name,
                                                                         const std::string& message) {
  return {HotkeyErrorCode::PermissionRequired, message, permission_name, "macos", std::nullopt};
}

HotkeyCommandErrorPayload HotkeyCommandErrorPayload::validation(const std::string& message) {
  return {HotkeyErrorCode::ValidationFailed, message, std::nullopt, std::nullopt, std::nullopt};
}

HotkeyCommandErrorPayload HotkeyCommandErrorPayload::monitor_unavailable(const std::string& message) {
  return {HotkeyErrorCode::MonitorUnavailable, message, std::nullopt, std::nullopt, std::nullopt};
}

HotkeyCommandErrorPayload HotkeyCommandErrorPayload::busy(const std::string& message) {
  return {HotkeyErrorCode::Busy, message, std::nullopt, std::nullopt, std::nullopt};
}

HotkeyCommandErrorPayload HotkeyCommandErrorPayload::internal(const std::string& message) {
  return {HotkeyErrorCode::Internal, message, std::nullopt, std::nullopt, std::nullopt};
}

core::Json HotkeyCommandErrorPayload::to_json() const {
  core::Json j = core::Json::object();
  j["code"] = std::string(wire_text(code));
  j["message"] = message;
  if (permission) j["permission"] = *permission;
  if (platform) j["platform"] = *platform;
  if (action) j["action"] = *action;
  return j;
}

}  // namespace tivro::hotkey
