#pragma once
// The envelope of every vault-protected file or field: "QSV1", the 16-byte salt of the vault
// configuration that sealed it (an identifier, not a cipher input), a 12-byte random nonce, then the
// ChaCha20-Poly1305 ciphertext and its 16-byte tag under the master key, no associated data.

#include <expected>
#include <string>
#include <string_view>

#include "app/security/vault/error.h"
#include "app/security/vault/secret_key.h"

namespace tivro::security::vault {

inline constexpr std::string_view kEnvelopeMagic = "QSV1";
inline constexpr std::size_t kEnvelopeHeader = 32;
inline constexpr std::size_t kEnvelopeOverhead = 48;

// At least 33 bytes starting with "QSV1".
bool is_encrypted_payload(std::string_view bytes);
// Whether `key` opens the envelope (the salt field is not compared).
bool key_decrypts_payload(const SecretKey& key, std::string_view bytes);

[[nodiscard]] std::expected<std::string, VaultError> seal_envelope(const SecretKey& key,
                                                                   std::string_view salt16,
                                                                   std::string_view plain);
// Assumes is_encrypted_payload; the error is the cipher's (Corrupt).
[[nodiscard]] std::expected<std::string, VaultError> open_envelope(const SecretKey& key,
                                                                   std::string_view envelope);
inline std::string_view envelope_salt(std::string_view envelope) {
  return envelope.substr(4, 16);
}

}  // namespace tivro::security::vault
