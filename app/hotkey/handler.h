#pragma once
// The one place where a keyboard transition of the unified hotkey monitor becomes a hotkey decision:
// hold, hands-free (toggle) or Agent, or capture of a new shortcut for the settings page. Decisions
// are announced to the pages as events, written to the hotkey event log and backed by a fallback
// task; the handler itself never waits.

#include <optional>
#include <string>
#include <string_view>

#include "app/hotkey/monitor.h"
#include "app/hotkey/services.h"

namespace tivro::hotkey {

inline constexpr std::chrono::milliseconds kToggleGuardWindow{250};

// Called by both key sources with the key-state lock held.
void handle_unified_key_event(UnifiedHotkeyContext& context, const HotkeyServices& services,
                              const UnifiedKeyState& state, bool pressed, std::string_view source);

// The handler bound to its services, in the form the monitor takes.
SharedHotkeyHandler make_shared_hotkey_handler(HotkeyServices services);

std::optional<std::string> registered_combo_for_mode(const UnifiedHotkeyContext& context,
                                                     ActionHotkeyMode mode);
bool combo_contains_fn(std::string_view combo);

}  // namespace tivro::hotkey
