#pragma once
// Language codes for language-model requests: names, ISO 639-1/2/3 codes and regional tags mapped to
// the short code, and nothing for a text that is not a known language (the model is then told
// English rather than an unknown code).

#include <optional>
#include <string>
#include <string_view>

namespace tivro::commands::llm {

std::optional<std::string> recognised_language_code(std::string_view text);

}  // namespace tivro::commands::llm
