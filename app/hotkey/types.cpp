#include "app/hotkey/types.h"

#include "core/enum_text.h"

namespace tivro::hotkey {

std::string_view wire_text(HotkeyErrorCode code) {
  static constexpr auto kTexts =
      core::make_enum_texts<HotkeyErrorCode>("HotkeyErrorCode", "platform_unsupported", "permission_required",
                                             "validation_failed", "monitor_unavailable", "busy", "internal");
  return kTexts.text(code);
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
