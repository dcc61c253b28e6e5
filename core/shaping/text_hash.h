#pragma once
// Stable digests of texts for logs and telemetry (the text itself is never logged).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivro::core::shaping {

// SHA-256 of the UTF-8 bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view text);

// Digest over a list of terms (each followed by a newline); none for an empty list.
std::optional<std::string> terms_hash(const std::vector<std::string>& terms);

}  // namespace tivro::core::shaping
