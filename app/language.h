#pragma once
// Language codes: names, ISO 639-2/3 codes and regional tags mapped to the short code.

#include <optional>
#include <string>
#include <string_view>

namespace tivro::language {

// Trims, lower-cases and maps a language name or code to its short code; nothing when unknown.
std::optional<std::string> normalize_language_code(std::string_view text);

}  // namespace tivro::language
