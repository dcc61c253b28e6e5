#pragma once
// Language codes as the program stores them: short lower-case codes ("en", "pt", "zh").

#include <string>
#include <string_view>

namespace tivro::language {

// Trims and lower-cases the input; returns the alias table's code for the whole text, else the code
// for its first piece (before a blank, parenthesis, comma, hyphen, full stop, semicolon or
// underscore), else that first piece itself. Empty only for blank input.
std::string normalize_language_code(std::string_view text);

}  // namespace tivro::language
