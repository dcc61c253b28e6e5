#pragma once
// Language codes as the speech engines expect them.

#include <string>
#include <string_view>

namespace tivro::language {

// Trims and lower-cases `code` and maps it to the canonical code the language table knows (a code
// or an English name, e.g. "EN-us" -> "en", "German" -> "de"); when the whole text is unknown, the
// part before the first "-", "_", ".", "," or space is tried. Unknown codes come back trimmed and
// lower-cased; the result is empty exactly when the trimmed input is.
std::string normalize_language_code(std::string_view code);

}  // namespace tivro::language
