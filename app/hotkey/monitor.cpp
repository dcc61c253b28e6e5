#include "app/hotkey/monitor.h"

namespace tivro::hotkey {

std::string_view debug_name(ActionHotkeyMode mode) {
  switch (mode) {
    case ActionHotkeyMode::Toggle:
      return "Toggle";
    case ActionHotkeyMode::Hold:
      return "Hold";
    case ActionHotkeyMode::Capture:
      return "Capture";
  }
  return "Toggle";
}

std::optional<std::string> UnifiedHotkeyContext::hotkey_for(ActionHotkeyMode mode) const {
  return actions->with([&](const auto& bindings) -> std::optional<std::string> {
    for (const auto& [name, binding] : bindings) {
      if (name != "agent" && binding.mode == mode) return binding.hotkey;
    }
    return std::nullopt;
  });
}

}  // namespace tivro::hotkey
