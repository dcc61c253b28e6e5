#pragma once
// Language codes as the program compares them: short lower-case codes ("en", "de", "ja").

#include <string>
#include <string_view>

namespace tivro::language {

// Trimmed and lower-cased; known aliases (three-letter codes, English names) become two-letter codes;
// otherwise the part before the first separator ("en-US" -> "en"). Empty input gives empty text.
std::string normalize_language_code(std::string_view text);

}  // namespace tivro::language
