#pragma once
// Structured failures of the hotkey commands, so the settings page can tell a missing permission from
// a conflict or an unavailable monitor and offer the right remedy.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tivro::hotkey {

enum class HotkeyErrorCode {
  PlatformUnsupported,
  PermissionRequired,
  ValidationFailed,
  MonitorUnavailable,
  Busy,
  Internal,
};

std::string_view wire_text(HotkeyErrorCode code);

struct HotkeyCommandErrorPayload {
  HotkeyErrorCode code = HotkeyErrorCode::Internal;
  std::string message;
  std::optional<std::string> permission;
  std::optional<std::string> platform;
  std::optional<std::string> action;

  // `permission_name` is "accessibility" or "input_monitoring".
  static HotkeyCommandErrorPayload permission_required(const std::string& permission_name,
                                                       const std::string& message);
  static HotkeyCommandErrorPayload validation(const std::string& message);
  static HotkeyCommandErrorPayload monitor_unavailable(const std::string& message);
  static HotkeyCommandErrorPayload busy(const std::string& message);
  static HotkeyCommandErrorPayload internal(const std::string& message);

  // Absent optional fields are left out, never written as null.
  core::Json to_json() const;

  bool operator==(const HotkeyCommandErrorPayload&) const = default;
};

}  // namespace tivro::hotkey
