#include "app/hotkey/monitor.h"

#include "core/enum_text.h"

namespace tivro::hotkey {

std::string_view debug_name(ActionHotkeyMode mode) {
  static constexpr auto kTexts =
      core::make_enum_texts<ActionHotkeyMode>("ActionHotkeyMode", "Toggle", "Hold", "Capture");
  return kTexts.text(mode);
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
