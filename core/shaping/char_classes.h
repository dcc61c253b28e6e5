#pragma once
// Unicode character classes of UTF-8 text (letters, numbers), as recognisers of any script need.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tivro::core::shaping {

// Number of Unicode letters (category L).
std::size_t alphabetic_char_count(std::string_view text);

// True when the text holds at least one Unicode letter or number.
bool has_substantive_text(std::string_view text);

// The letters and numbers of the text, in order.
std::vector<char32_t> alnum_code_points(std::string_view text);

// Code points of scripts written without spaces between words (Han, kana, Thai, Lao, Myanmar, Khmer).
bool is_spaceless_script(char32_t cp);

// Whitespace-separated words that hold at least one letter or number.
std::size_t substantive_word_count(std::string_view text);

}  // namespace tivro::core::shaping
