#include "app/security/vault/envelope.h"

#include "app/security/vault/crypto.h"

namespace tivro::security::vault {

bool is_encrypted_payload(std::string_view bytes) {
  return bytes.size() > kEnvelopeHeader && bytes.starts_with(kEnvelopeMagic);
}

bool key_decrypts_payload(const SecretKey& key, std::string_view bytes) {
  if (!is_encrypted_payload(bytes)) return false;
  auto plain = open_envelope(key, bytes);
  if (!plain) return false;
  wipe(*plain);
  return true;
}

std::expected<std::string, VaultError> seal_envelope(const SecretKey& key, std::string_view salt16,
                                                     std::string_view plain) {
  std::string nonce = random_bytes(12);
  auto sealed = chacha_seal(key, nonce, plain);
  if (!sealed) return std::unexpected(sealed.error());
  std::string out;
  out.reserve(kEnvelopeOverhead + plain.size());
  out.append(kEnvelopeMagic);
  out.append(salt16);
  out.append(nonce);
  out.append(*sealed);
  return out;
}

std::expected<std::string, VaultError> open_envelope(const SecretKey& key, std::string_view envelope) {
  return chacha_open(key, envelope.substr(20, 12), envelope.substr(kEnvelopeHeader));
}

}  // namespace tivro::security::vault
