#pragma once
// The primitives of the vault's stored formats: random bytes, canonical Base64, ChaCha20-Poly1305
// (RFC 8439, no associated data), Argon2id and PBKDF2-HMAC-SHA256. Byte strings are
// std::string holding raw bytes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/security/vault/error.h"
#include "app/security/vault/secret_key.h"

namespace tivro::security::vault {

std::string random_bytes(std::size_t n);
SecretKey random_key();

std::string base64_encode(std::string_view bytes);
// Standard alphabet with "=" padding; non-canonical padding or non-zero trailing bits are refused.
std::optional<std::string> base64_decode(std::string_view text);

// ciphertext || 16-byte tag. Errors carry the library's text: Crypto when sealing fails, Corrupt when
// the sealed bytes do not open.
[[nodiscard]] std::expected<std::string, VaultError> chacha_seal(const SecretKey& key,
                                                                 std::string_view nonce12,
                                                                 std::string_view plain);
[[nodiscard]] std::expected<std::string, VaultError> chacha_open(const SecretKey& key,
                                                                 std::string_view nonce12,
                                                                 std::string_view sealed);

struct Argon2Params {
  std::uint32_t memory_kib = 65536;
  std::uint32_t time_cost = 3;
  std::uint32_t parallelism = 1;
};

// Errors: "Invalid vault KDF parameters: " (Corrupt) or "Vault KDF failed: " (Crypto) followed by the
// reason.
[[nodiscard]] std::expected<SecretKey, VaultError> argon2id(std::string_view password, std::string_view salt,
                                                            const Argon2Params& params);
[[nodiscard]] std::expected<SecretKey, VaultError> pbkdf2_sha256(std::string_view password,
                                                                 std::string_view salt,
                                                                 std::uint32_t iterations);

}  // namespace tivro::security::vault
