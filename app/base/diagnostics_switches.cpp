#include "app/base/diagnostics_switches.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tivro {

bool env_flag_is_truthy(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return false;
  std::string v(raw);
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  v.erase(v.begin(), std::find_if(v.begin(), v.end(), not_space));
  v.erase(std::find_if(v.rbegin(), v.rend(), not_space).base(), v.end());
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool is_ptt_diagnostics_enabled() {
  return env_flag_is_truthy("TIVRO_PTT_DIAGNOSTICS") || env_flag_is_truthy("VITE_TIVRO_PTT_DIAGNOSTICS");
}

}  // namespace tivro
