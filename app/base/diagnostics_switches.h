#pragma once
// On/off switches read from the environment at every call (nothing cached), so a developer can turn
// extra diagnostics on in a running session's environment.

#include <string_view>

namespace tivro {

// True when the variable holds "1", "true", "yes" or "on" (trimmed, any letter case).
bool env_flag_is_truthy(const char* name);
// Extra push-to-talk diagnostics: TIVRO_PTT_DIAGNOSTICS, else VITE_TIVRO_PTT_DIAGNOSTICS.
bool is_ptt_diagnostics_enabled();

}  // namespace tivro
