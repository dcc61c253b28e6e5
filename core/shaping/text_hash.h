#pragma once
// Stable digests of texts for logs and telemetry (the text itself is never logged). A single text's
// digest is core::sha256_hex (core/sha256.h).

#include <optional>
#include <string>
#include <vector>

namespace tivro::core::shaping {

// Digest over a list of terms (each followed by a newline); none for an empty list.
std::optional<std::string> terms_hash(const std::vector<std::string>& terms);

}  // namespace tivro::core::shaping
