#include "core/shaping/char_classes.h"

#include "core/shaping/utf8.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

namespace tivro::core::shaping {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

// Compiled once per process; the patterns are constants, so compilation cannot fail at run time.
pcre2_code* compiled(const char* pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                       PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
}

std::size_t count_matches(pcre2_code* code, std::string_view text, std::size_t limit = SIZE_MAX) {
  if (!code) return 0;
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
      pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
  std::size_t count = 0;
  PCRE2_SIZE start = 0;
  while (start <= text.size() && count < limit) {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                               md.get(), nullptr);
    if (rc < 0) break;
    const auto* ov = pcre2_get_ovector_pointer(md.get());
    ++count;
    start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  }
  return count;
}

pcre2_code* letter() {
  static std::unique_ptr<pcre2_code, CodeDeleter> c(compiled("\\p{L}"));
  return c.get();
}
pcre2_code* alnum() {
  static std::unique_ptr<pcre2_code, CodeDeleter> c(compiled("[\\p{L}\\p{N}]"));
  return c.get();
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
