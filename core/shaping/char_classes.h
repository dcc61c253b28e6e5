#pragma once
// Unicode character classes of UTF-8 text (letters, numbers), as recognisers of any script need.

#include <cstddef>
#include <string_view>

namespace tivro::core::shaping {

// Number of Unicode letters (category L).
std::size_t alphabetic_char_count(std::string_view text);

// True when the text holds at least one Unicode letter or number.
bool has_substantive_text(std::string_view text);

// Whitespace-separated words that hold at least one letter or number.
std::size_t substantive_word_count(std::string_view text);

}  // namespace tivro::core::shaping
