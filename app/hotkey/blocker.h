#pragma once
// Dictation hotkeys are refused while a professional note records or finalises its transcript: the
// note owns the capture. A refusal resets the hotkey flags, tells the pages why and is logged.

#include <optional>
#include <string>
#include <string_view>

#include "app/hotkey/monitor.h"
#include "app/hotkey/services.h"

namespace tivro::hotkey {

inline constexpr std::string_view kNoteOwnsCaptureMessage = "Finish the note before starting dictation.";

// The reason a professional note blocks dictation now, if it does.
std::optional<std::string> professional_note_block_reason(HotkeyBackend& backend);

// True when the press is refused; `mode` is "hold", "toggle" or "agent".
bool professional_note_hotkey_blocker(UnifiedHotkeyContext& context, const HotkeyServices& services,
                                      const std::string& combo, std::string_view source,
                                      std::string_view mode);

}  // namespace tivro::hotkey
