#include "app/security/vault/crypto.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdlib>

namespace tivro::security::vault {

namespace {
struct SodiumInit {
  SodiumInit() {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be kept safe
  }
};
void ensure_sodium() {
  static SodiumInit once;
}

constexpr std::uint32_t kMaxMemoryKib = 4u * 1024u * 1024u;  // 4 GiB
constexpr std::uint32_t kMaxTimeCost = 64;
constexpr std::uint32_t kMaxIterations = 10'000'000;
}  // namespace

std::string random_bytes(std::size_t n) {
  ensure_sodium();
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

SecretKey random_key() {
  ensure_sodium();
  SecretKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

std::string base64_encode(std::string_view bytes) {
  ensure_sodium();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  // libsodium accepts non-zero trailing bits; the canonical form is the one that re-encodes identically.
  if (base64_encode(out) != text) return std::nullopt;
  return out;
}

std::expected<std::string, VaultError> chacha_seal(const SecretKey& key, std::string_view nonce12,
                                                   std::string_view plain) {
  ensure_sodium();
  if (nonce12.size() != crypto_aead_chacha20poly1305_IETF_NPUBBYTES)
    return core::fail(VaultErrorKind::Crypto, "bad nonce length");
  std::string out(plain.size() + crypto_aead_chacha20poly1305_IETF_ABYTES, '\0');
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(
          reinterpret_cast<unsigned char*>(out.data()), &len,
          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr, 0, nullptr,
          reinterpret_cast<const unsigned char*>(nonce12.data()), key.data()) != 0)
    return core::fail(VaultErrorKind::Crypto, "encryption failed");
  out.resize(len);
  return out;
}

std::expected<std::string, VaultError> chacha_open(const SecretKey& key, std::string_view nonce12,
                                                   std::string_view sealed) {
  ensure_sodium();
  if (nonce12.size() != crypto_aead_chacha20poly1305_IETF_NPUBBYTES)
    return core::fail(VaultErrorKind::Corrupt, "bad nonce length");
  if (sealed.size() < crypto_aead_chacha20poly1305_IETF_ABYTES)
    return core::fail(VaultErrorKind::Corrupt, "aead::Error");
  std::string out(sealed.size() - crypto_aead_chacha20poly1305_IETF_ABYTES, '\0');
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(out.data()), &len, nullptr,
          reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(), nullptr, 0,
          reinterpret_cast<const unsigned char*>(nonce12.data()), key.data()) != 0) {
    wipe(out);
    return core::fail(VaultErrorKind::Corrupt, "aead::Error");
  }
  out.resize(len);
  return out;
}

std::expected<SecretKey, VaultError> argon2id(std::string_view password, std::string_view salt,
                                              const Argon2Params& p) {
  const std::string invalid = "Invalid vault KDF parameters: ";
  if (p.memory_kib < ARGON2_MIN_MEMORY || p.memory_kib < 8ull * p.parallelism)
    return core::fail(VaultErrorKind::Corrupt, invalid + argon2_error_message(ARGON2_MEMORY_TOO_LITTLE));
  if (p.time_cost == 0)
    return core::fail(VaultErrorKind::Corrupt, invalid + argon2_error_message(ARGON2_TIME_TOO_SMALL));
  if (p.parallelism == 0)
    return core::fail(VaultErrorKind::Corrupt, invalid + argon2_error_message(ARGON2_LANES_TOO_FEW));
  if (p.parallelism >= (1u << 24))
    return core::fail(VaultErrorKind::Corrupt, invalid + argon2_error_message(ARGON2_LANES_TOO_MANY));
  // A damaged or edited file must not make the program allocate terabytes or work for days.
  if (p.memory_kib > kMaxMemoryKib)
    return core::fail(VaultErrorKind::Corrupt, invalid + argon2_error_message(ARGON2_MEMORY_TOO_MUCH));
  if (p.time_cost > kMaxTimeCost)
    return core::fail(VaultErrorKind::Corrupt, invalid + argon2_error_message(ARGON2_TIME_TOO_LARGE));
  SecretKey key;
  // The stored lane count is honoured; libargon2 runs lanes on as many threads.
  int rc =
      argon2_hash(p.time_cost, p.memory_kib, p.parallelism, password.data(), password.size(), salt.data(),
                  salt.size(), key.data(), key.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK)
    return core::fail(VaultErrorKind::Crypto, "Vault KDF failed: " + std::string(argon2_error_message(rc)));
  return key;
}

std::expected<SecretKey, VaultError> pbkdf2_sha256(std::string_view password, std::string_view salt,
                                                   std::uint32_t iterations) {
  if (iterations == 0) iterations = 1;
  if (iterations > kMaxIterations)
    return core::fail(VaultErrorKind::Corrupt, "Invalid vault KDF parameters: iteration count too large");
  SecretKey key;
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                        key.data()) != 1)
    return core::fail(VaultErrorKind::Crypto, "Vault KDF failed: PBKDF2 failed");
  return key;
}

}  // namespace tivro::security::vault
