#pragma once
// Per-application timing and spacing of typing automation: how long to wait for a completion popup
// after a tag's leading character and its name, and whether the application takes the tag-then-Tab
// flow or inserts its own space after an accepted completion.

#include <cstdint>
#include <optional>
#include <string>

namespace tivro::pasteboard {

struct AppTypingTiming {
  std::uint64_t pre_name_delay_ms = 120;
  std::uint64_t post_name_delay_ms = 350;
  std::uint64_t post_tab_settle_ms = 80;
  bool operator==(const AppTypingTiming&) const = default;
};

AppTypingTiming timing_for_app(const std::optional<std::string>& bundle_id,
                               const std::optional<std::string>& name);
bool bundle_supports_at_tab(const std::optional<std::string>& bundle_id,
                            const std::optional<std::string>& name);
bool bundle_supports_vs_code_spacing(const std::optional<std::string>& bundle_id,
                                     const std::optional<std::string>& name);

// Full Unicode lower-casing of UTF-8 text (simple case mapping per character).
std::string unicode_lower(const std::string& text);

}  // namespace tivro::pasteboard
