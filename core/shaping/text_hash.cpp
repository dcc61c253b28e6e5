#include "core/shaping/text_hash.h"

#include "core/sha256.h"

namespace tivro::core::shaping {

std::optional<std::string> terms_hash(const std::vector<std::string>& terms) {
  if (terms.empty()) return std::nullopt;
  std::string joined;
  for (const auto& t : terms) {
    joined += t;
    joined.push_back('\n');
  }
  return sha256_hex(joined);
}

}  // namespace tivro::core::shaping
