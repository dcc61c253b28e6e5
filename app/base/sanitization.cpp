#include "app/base/sanitization.h"

#include "core/sha256.h"

namespace tivro::utils::sanitization {

std::string hash_identifier(std::string_view text) {
  return core::sha256_hex(text).substr(0, 16);
}

}  // namespace tivro::utils::sanitization
