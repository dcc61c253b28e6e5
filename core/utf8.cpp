#include "core/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tivro::core {

namespace {

// Calls fn(code point or negative, offset, length) for each code point of the text.
template <class Fn>
void each_code_point(std::string_view text, Fn&& fn) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (!fn(c, start, i - start)) return;
  }
}

}  // namespace

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  each_code_point(text, [&](UChar32 c, std::size_t, std::size_t) {
    out.push_back(c < 0 ? kReplacementCharacter : static_cast<char32_t>(c));
    return true;
  });
  return out;
}

std::vector<Utf8Char> decode_utf8_chars(std::string_view text) {
  std::vector<Utf8Char> out;
  out.reserve(text.size());
  each_code_point(text, [&](UChar32 c, std::size_t offset, std::size_t length) {
    out.push_back(c < 0 ? Utf8Char{kReplacementCharacter, offset, length, false}
                        : Utf8Char{static_cast<char32_t>(c), offset, length, true});
    return true;
  });
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  UChar32 c = static_cast<UChar32>(cp);
  if (cp > 0x10FFFF || U_IS_SURROGATE(c)) c = kReplacementCharacter;
  std::uint8_t buf[U8_MAX_LENGTH];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(reinterpret_cast<const char*>(buf), n);
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  each_code_point(text, [&](UChar32, std::size_t, std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t found = std::string_view::npos;
  each_code_point(text, [&](UChar32 c, std::size_t offset, std::size_t) {
    if (c >= 0) return true;
    found = offset;
    return false;
  });
  return found;
}

bool is_valid_utf8(std::string_view text) {
  return first_invalid_utf8(text) == std::string_view::npos;
}

std::string to_valid_utf8(std::string_view text, Utf8Replacement replacement) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  each_code_point(text, [&](UChar32 c, std::size_t offset, std::size_t length) {
    if (c < 0) {
      const std::size_t count = replacement == Utf8Replacement::PerByte ? length : 1;
      for (std::size_t k = 0; k < count; ++k) append_utf8(out, kReplacementCharacter);
    } else {
      out.append(text.substr(offset, length));
    }
    return true;
  });
  return out;
}

std::size_t utf8_boundary_at_or_before(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  while (pos > 0 && U8_IS_TRAIL(static_cast<std::uint8_t>(text[pos]))) --pos;
  return pos;
}

bool is_unicode_white_space(char32_t cp) {
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

}  // namespace tivro::core
