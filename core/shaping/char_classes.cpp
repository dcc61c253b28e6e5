#include "core/shaping/char_classes.h"

#include <string>

#include "core/regex.h"
#include "core/utf8.h"

namespace tivro::core::shaping {

namespace {

// Far above what a one-character class needs; a pathological text fails its search instead of stalling.
constexpr MatchLimit kClassMatchLimit{1'000'000};

// Matches counted up to `limit`; a failed search ends the count.
std::size_t count_matches(const Regex* re, std::string_view text, std::size_t limit = SIZE_MAX) {
  if (!re) return 0;
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= text.size() && count < limit) {
    const auto found = re->find(text, start);
    if (!found || !*found) break;
    ++count;
    start = (*found)->end() > (*found)->begin() ? (*found)->end() : (*found)->begin() + 1;
  }
  return count;
}

// Compiled once per process; the patterns are constants, so compilation cannot fail at run time.
// Ill-formed UTF-8 in a text is skipped, never matched.
const Regex* letter() {
  static const auto re = Regex::compile("\\p{L}", kClassMatchLimit, {.skip_invalid_utf = true});
  return re ? &*re : nullptr;
}
const Regex* alnum() {
  static const auto re = Regex::compile("[\\p{L}\\p{N}]", kClassMatchLimit, {.skip_invalid_utf = true});
  return re ? &*re : nullptr;
}

}  // namespace

std::size_t alphabetic_char_count(std::string_view text) {
  return count_matches(letter(), text);
}

std::vector<char32_t> alnum_code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (char32_t cp : decode_utf8(text)) {
    std::string one;
    append_utf8(one, cp);
    if (count_matches(alnum(), one, 1) > 0) out.push_back(cp);
  }
  return out;
}

bool is_spaceless_script(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FFFF) || (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) ||
         (c >= 0x1780 && c <= 0x17FF);
}

bool has_substantive_text(std::string_view text) {
  return count_matches(alnum(), text, 1) > 0;
}

std::size_t substantive_word_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = text.find_first_not_of(" \t\r\n\v\f", i);
    if (b == std::string_view::npos) break;
    auto e = text.find_first_of(" \t\r\n\v\f", b);
    if (e == std::string_view::npos) e = text.size();
    if (has_substantive_text(text.substr(b, e - b))) ++count;
    i = e;
  }
  return count;
}

}  // namespace tivro::core::shaping
