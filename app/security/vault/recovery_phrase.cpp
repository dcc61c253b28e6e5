#include "app/security/vault/recovery_phrase.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "app/security/vault/crypto.h"
#include "core/ascii.h"

// The 2048 words of the English BIP-39 list, generated at build time from the system's copy.
extern const char* const kBip39English[2048];

namespace tivro::security::vault {

namespace {

int word_index(std::string_view word) {
  auto it = std::lower_bound(std::begin(kBip39English), std::end(kBip39English), word,
                             [](const char* a, std::string_view b) { return std::string_view(a) < b; });
  if (it == std::end(kBip39English) || std::string_view(*it) != word) return -1;
  return static_cast<int>(it - std::begin(kBip39English));
}

bool bit(const std::vector<std::uint8_t>& bytes, std::size_t i) {
  return (bytes[i / 8] >> (7 - i % 8)) & 1;
}

}  // namespace

std::string recovery_phrase_for_key(const SecretKey& key) {
  std::vector<std::uint8_t> bits(key.data(), key.data() + key.size());
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(key.data(), key.size(), digest.data());
  bits.push_back(digest[0]);
  std::string phrase;
  for (std::size_t w = 0; w < 24; ++w) {
    int index = 0;
    for (std::size_t b = 0; b < 11; ++b) index = (index << 1) | bit(bits, w * 11 + b);
    if (w) phrase.push_back(' ');
    phrase += kBip39English[index];
  }
  sodium_memzero(bits.data(), bits.size());
  return phrase;
}

std::expected<SecretKey, VaultError> recovery_key_from_phrase(std::string_view text) {
  const std::string invalid = "Invalid recovery phrase";
  std::vector<int> indexes;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && core::ascii_is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !core::ascii_is_space(text[i])) ++i;
    if (i == start) break;
    int index = word_index(text.substr(start, i - start));
    if (index < 0) return core::fail(VaultErrorKind::InvalidInput, invalid);
    indexes.push_back(index);
  }
  const std::size_t words = indexes.size();
  if (words < 12 || words > 24 || words % 3 != 0) return core::fail(VaultErrorKind::InvalidInput, invalid);
  const std::size_t total_bits = words * 11;
  const std::size_t checksum_bits = total_bits / 33;
  const std::size_t entropy_bits = total_bits - checksum_bits;
  std::vector<std::uint8_t> bytes((total_bits + 7) / 8, 0);
  for (std::size_t w = 0; w < words; ++w)
    for (std::size_t b = 0; b < 11; ++b)
      if ((indexes[w] >> (10 - b)) & 1) bytes[(w * 11 + b) / 8] |= std::uint8_t(1u << (7 - (w * 11 + b) % 8));
  const std::size_t entropy_len = entropy_bits / 8;
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes.data(), entropy_len, digest.data());
  bool ok = true;
  for (std::size_t b = 0; b < checksum_bits; ++b)
    ok = ok && bit(bytes, entropy_bits + b) == (((digest[0] >> (7 - b)) & 1) != 0);
  std::expected<SecretKey, VaultError> result = core::fail(VaultErrorKind::InvalidInput, invalid);
  if (ok && entropy_len != SecretKey::kSize)
    result = core::fail(VaultErrorKind::InvalidInput, invalid + " length");
  if (ok && entropy_len == SecretKey::kSize) result = SecretKey(bytes.data());
  sodium_memzero(bytes.data(), bytes.size());
  return result;
}

}  // namespace tivro::security::vault
