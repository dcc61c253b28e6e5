#pragma once
// Identifiers for logs: applications and texts are logged as short hashes, never as their text.

#include <string>
#include <string_view>

namespace tivro::utils::sanitization {

// The first 16 hexadecimal digits (lower case) of the SHA-256 digest of `text`.
std::string hash_identifier(std::string_view text);

}  // namespace tivro::utils::sanitization
