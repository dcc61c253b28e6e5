#pragma once
// Small UTF-8 helpers for text that comes from recognisers, models and users: never trusted to be
// valid, so every malformed byte decodes to U+FFFD instead of failing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tivro::core::shaping {

// Decodes the text into code points; each malformed or truncated sequence yields one U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (surrogates and out-of-range values become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Number of code points in the text (malformed bytes count as one each).
std::size_t utf8_length(std::string_view text);

// Strict UTF-8: no overlong forms, surrogates, values past U+10FFFF or truncated sequences.
bool is_valid_utf8(std::string_view text);

}  // namespace tivro::core::shaping
