#include "core/shaping/text_hash.h"

#include <openssl/evp.h>

#include <array>

namespace tivro::core::shaping {

namespace {
std::string hex(const unsigned char* data, unsigned len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}
}  // namespace

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), md.data(), &len, EVP_sha256(), nullptr);
  return hex(md.data(), len);
}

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
