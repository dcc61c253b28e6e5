#pragma once
// Records the toggle hotkey machinery keeps about what it did.

#include <optional>
#include <string>

#include "core/json.h"

namespace tivro::toggle_hotkey {

// One entry of a hotkey event history; the JSON keys follow the field order.
struct ToggleHotkeyEvent {
  std::string timestamp;  // local time, "YYYY-MM-DD HH:MM:SS.mmm"
  std::string key_combination;
  std::string action;  // "start_recording", "stop_recording", "recording_blocked", "registered", ...
  bool success = false;
  std::optional<std::string> message;

  bool operator==(const ToggleHotkeyEvent&) const = default;
};

core::Json to_json(const ToggleHotkeyEvent& event);

}  // namespace tivro::toggle_hotkey
