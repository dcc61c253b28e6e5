#include "app/history/encryption.h"

#include <openssl/evp.h>

#include <memory>

#include "app/security/vault/crypto.h"

namespace tivro::history::encryption {

namespace {
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
}  // namespace

std::expected<LegacyHistoryCipher, HistoryError> LegacyHistoryCipher::create(
    const ::tivro::security::vault::SecretKey& key) {
  if (key.size() != 32) return core::fail(HistoryErrorKind::Cipher, "Failed to create legacy key");
  return LegacyHistoryCipher(key);
}

std::expected<std::string, HistoryError> LegacyHistoryCipher::decrypt(std::string_view data) const {
  if (data.size() < kNonce + kTag)
    return core::fail(HistoryErrorKind::Cipher, "Decryption failed: data too short");
  Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto* nonce = reinterpret_cast<const unsigned char*>(data.data());
  const auto body = data.substr(kNonce, data.size() - kNonce - kTag);
  std::string tag(data.substr(data.size() - kTag));
  std::string out(body.size() + 16, '\0');
  int len = 0, fin = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                              reinterpret_cast<const unsigned char*>(body.data()),
                              static_cast<int>(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  if (!ok) {
    ::tivro::security::vault::wipe(out);
    return core::fail(HistoryErrorKind::Cipher, "Decryption failed");
  }
  out.resize(static_cast<std::size_t>(len + fin));
  return out;
}

std::expected<std::string, HistoryError> LegacyHistoryCipher::encrypt(std::string_view plain) const {
  std::string nonce = ::tivro::security::vault::random_bytes(kNonce);
  Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string out(plain.size() + 16, '\0');
  int len = 0, fin = 0;
  std::string tag(kTag, '\0');
  bool ok = ctx &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag.data()) == 1;
  if (!ok) return core::fail(HistoryErrorKind::Cipher, "Encryption failed");
  out.resize(static_cast<std::size_t>(len + fin));
  return nonce + out + tag;
}

}  // namespace tivro::history::encryption
