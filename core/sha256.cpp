#include "core/sha256.h"

#include <openssl/evp.h>

#include "core/hex.h"

namespace tivro::core {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  return hex_lower(sha256(bytes));
}

}  // namespace tivro::core
