#include "app/feature_flags.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace tivro::feature_flags {

namespace {

bool env_flag(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return false;
  std::string value(raw);
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  value.erase(value.begin(), std::find_if(value.begin(), value.end(), not_space));
  value.erase(std::find_if(value.rbegin(), value.rend(), not_space).base(), value.end());
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

}  // namespace

bool asr_biasing_verbose_logs_enabled() {
  static const bool enabled = env_flag("TIVRO_DEBUG_ASR_BIASING");
  return enabled;
}

}  // namespace tivro::feature_flags
