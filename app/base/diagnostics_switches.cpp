#include "app/base/diagnostics_switches.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/ascii.h"

namespace tivro {

bool env_flag_is_truthy(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return false;
  const std::string v = core::ascii_lower(core::ascii_trim(raw));
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool is_ptt_diagnostics_enabled() {
  return env_flag_is_truthy("TIVRO_PTT_DIAGNOSTICS") || env_flag_is_truthy("VITE_TIVRO_PTT_DIAGNOSTICS");
}

}  // namespace tivro
