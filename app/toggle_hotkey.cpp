#include "app/toggle_hotkey.h"

namespace tivro::toggle_hotkey {

core::Json to_json(const ToggleHotkeyEvent& event) {
  core::Json j = core::Json::object();
  j["timestamp"] = event.timestamp;
  j["key_combination"] = event.key_combination;
  j["action"] = event.action;
  j["success"] = event.success;
  j["message"] = event.message ? core::Json(*event.message) : core::Json(nullptr);
  return j;
}

}  // namespace tivro::toggle_hotkey
