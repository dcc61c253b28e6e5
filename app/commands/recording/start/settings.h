#pragma once
// The settings a dictation start derives from its request: the session languages, the multilingual
// safety switch, the clean-up flag and mode, and the translation target.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivro::commands::recording {

// The request's languages normalised and without duplicates; when none remain, the stored selection
// the same way; when still none and the profile is not "auto", the profile's own language.
std::vector<std::string> resolve_session_languages(const std::optional<std::vector<std::string>>& requested,
                                                   std::string_view profile,
                                                   const std::vector<std::string>& stored_selection);

// The automatic profile with two or more languages, one of them Japanese, Chinese or Korean.
bool needs_multilingual_safety(std::string_view profile, const std::vector<std::string>& languages);

struct LlmSessionFlags {
  bool enabled = false;
  std::string mode;
  bool operator==(const LlmSessionFlags&) const = default;
};
// In automatic mode "none" becomes "clean" and the clean-up is on; otherwise the clean-up stays on
// only for a mode other than "none".
LlmSessionFlags normalize_llm_session_flags(bool enabled, std::string_view mode, bool auto_mode);

// False for the mode "none" (trimmed, any case).
bool llm_prefill_mode_allowed(std::string_view mode);

// The target's language code; none when absent, empty or not a language.
std::optional<std::string> normalize_translate_target(const std::optional<std::string>& target);

}  // namespace tivro::commands::recording
