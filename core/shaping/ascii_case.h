#pragma once
// ASCII-only case folding for identifiers, keys and names where other letters must stay as they are.

#include <string>
#include <string_view>

namespace tivro::core::shaping {

// The text with A-Z lower-cased; every other byte unchanged.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tivro::core::shaping
