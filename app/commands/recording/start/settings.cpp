#include "app/commands/recording/start/settings.h"

#include <algorithm>

#include "app/commands/recording/start/policy.h"
#include "app/commands/recording/stop/emphasis.h"
#include "app/commands/recording/stop/language_mode.h"
#include "core/ascii.h"

namespace tivro::commands::recording {

std::vector<std::string> resolve_session_languages(const std::optional<std::vector<std::string>>& requested,
                                                   std::string_view profile,
                                                   const std::vector<std::string>& stored_selection) {
  std::vector<std::string> out;
  if (requested) out = normalize_language_preferences(*requested);
  if (out.empty()) out = normalize_language_preferences(stored_selection);
  if (out.empty() && !core::ascii_iequals(profile, "auto"))
    if (auto tag = normalize_lang_tag(profile)) out.push_back(*tag);
  return out;
}

bool needs_multilingual_safety(std::string_view profile, const std::vector<std::string>& languages) {
  if (!core::ascii_iequals(profile, "auto") || languages.size() < 2) return false;
  return std::ranges::any_of(languages, [](const std::string& l) {
    auto tag = normalize_lang_tag(l);
    if (!tag) return false;
    return *tag == "ja" || *tag == "zh" || *tag == "ko" || *tag == "cmn" || *tag == "yue";
  });
}

LlmSessionFlags normalize_llm_session_flags(bool enabled, std::string_view mode, bool auto_mode) {
  const bool none = core::ascii_iequals(mode, "none");
  if (auto_mode) return LlmSessionFlags{true, none ? std::string("clean") : std::string(mode)};
  return LlmSessionFlags{enabled && !none, std::string(mode)};
}

bool llm_prefill_mode_allowed(std::string_view mode) {
  return normalized_mode(mode) != "none";
}

std::optional<std::string> normalize_translate_target(const std::optional<std::string>& target) {
  if (!target) return std::nullopt;
  return normalize_lang_tag(*target);
}

}  // namespace tivro::commands::recording
