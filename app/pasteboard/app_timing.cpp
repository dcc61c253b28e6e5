#include "app/pasteboard/app_timing.h"

#include <unicode/uchar.h>

#include <initializer_list>
#include <string_view>

#include "app/pasteboard/session_context.h"
#include "core/utf8.h"

namespace tivro::pasteboard {
namespace {

using Needles = std::initializer_list<std::string_view>;

bool contains_any(const std::string& haystack, Needles needles) {
  for (auto n : needles)
    if (haystack.find(n) != std::string::npos) return true;
  return false;
}

struct Lowered {
  std::string bundle;
  std::string name;
};

Lowered lower(const std::optional<std::string>& bundle_id, const std::optional<std::string>& name) {
  return {unicode_lower(bundle_id.value_or("")), unicode_lower(name.value_or(""))};
}

bool is_vs_code(const Lowered& l) {
  return contains_any(l.bundle, {"vscode", "visualstudio"}) ||
         contains_any(l.name, {"vscode", "visual studio code", "visual studio"});
}

bool is_cursor_family(const Lowered& l) {
  return contains_any(l.bundle, {"cursor", "windsurf", "antigravity", "google.antigravity", "antigravityide",
                                 "codeium"}) ||
         contains_any(l.name, {"cursor", "windsurf", "antigravity", "anti-gravity", "codeium"});
}

}  // namespace

std::string unicode_lower(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const auto& ch : core::decode_utf8_chars(text))
    core::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(ch.cp))));
  return out;
}

AppTypingTiming timing_for_app(const std::optional<std::string>& bundle_id,
                               const std::optional<std::string>& name) {
  auto l = lower(bundle_id, name);
  if (is_vs_code(l)) return {150, 900, 300};
  if (is_cursor_family(l)) return {180, 500, 120};
  return {120, 350, 80};
}

bool bundle_supports_at_tab(const std::optional<std::string>& bundle_id,
                            const std::optional<std::string>& name) {
  auto l = lower(bundle_id, name);
  return contains_any(l.bundle, {"cursor", "windsurf", "codeium", "exafunction", "vscode", "visualstudio",
                                 "antigravity", "google.antigravity", "antigravityide", "todesktop"}) ||
         contains_any(l.name, {"cursor", "windsurf", "codeium", "exafunction", "vscode", "antigravity",
                               "google.antigravity", "antigravityide", "todesktop"});
}

bool bundle_supports_vs_code_spacing(const std::optional<std::string>& bundle_id,
                                     const std::optional<std::string>& name) {
  return is_vs_code(lower(bundle_id, name));
}

}  // namespace tivro::pasteboard
