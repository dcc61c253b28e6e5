#pragma once
// UTF-8 for text that comes from recognisers, models, files and users: never trusted to be valid.
// Decoding is lossy (each ill-formed sequence, by Unicode's maximal-subpart rule, yields one U+FFFD);
// validation is strict (no overlong forms, surrogates, values past U+10FFFF or truncated sequences).
// Built on ICU's UTF-8 macros and character properties.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tivro::core {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the text into code points; each ill-formed sequence yields one U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

// One decoded code point with the bytes it came from.
struct Utf8Char {
  char32_t cp = 0;         // U+FFFD where the bytes are ill-formed
  std::size_t offset = 0;  // of its first byte in the text
  std::size_t length = 0;  // in bytes
  bool valid = true;       // false for an ill-formed sequence
  bool operator==(const Utf8Char&) const = default;
};
std::vector<Utf8Char> decode_utf8_chars(std::string_view text);

// Appends the UTF-8 form of a code point (surrogates and values past U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view code_points);

// Number of code points in the text (each ill-formed sequence counts as one).
std::size_t utf8_length(std::string_view text);

// Strict UTF-8.
bool is_valid_utf8(std::string_view text);
// Byte offset of the first ill-formed sequence; npos when the text is valid.
std::size_t first_invalid_utf8(std::string_view text);
// How many U+FFFD stand for one ill-formed sequence.
enum class Utf8Replacement {
  PerSequence,  // one
  PerByte,      // one for each of its bytes
};
// The text with each ill-formed sequence replaced (valid text is returned unchanged).
std::string to_valid_utf8(std::string_view text, Utf8Replacement replacement = Utf8Replacement::PerSequence);

// The largest code-point boundary at or before `pos` (pos past the end means the end).
std::size_t utf8_boundary_at_or_before(std::string_view text, std::size_t pos);

// Unicode White_Space (the property: space, tabs, line ends, NEL, no-break spaces, the typographic
// spaces, line and paragraph separators, ideographic space).
bool is_unicode_white_space(char32_t cp);

}  // namespace tivro::core
