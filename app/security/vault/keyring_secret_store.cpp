#include "app/security/vault/keyring_secret_store.h"

#include "app/security/vault/secret_key.h"

namespace tivro::security::vault {

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

const keychain::KeychainError kNoKeychain{"keychain is not set up", keychain::kOwnFailure};

}  // namespace

KeyringSecretStore::KeyringSecretStore(std::string service, std::string account,
                                       std::shared_ptr<keychain::Keychain> keychain)
    : service_(std::move(service)), account_(std::move(account)), keychain_(std::move(keychain)) {}

std::shared_ptr<keychain::Keychain> KeyringSecretStore::chain() {
  return keychain_ ? keychain_ : keychain::installed();
}

std::expected<std::optional<std::string>, std::string> KeyringSecretStore::load() {
  auto k = chain();
  auto got = k ? k->get(service_, account_) : std::unexpected(kNoKeychain);
  if (!got) return std::unexpected("Failed to read vault passphrase: " + got.error().display());
  if (got->has_value() && !valid_utf8(**got)) {
    wipe(**got);
    return std::unexpected(std::string("Invalid vault passphrase data: invalid utf-8 sequence"));
  }
  return std::move(*got);
}

std::expected<void, std::string> KeyringSecretStore::store(std::string_view secret) {
  auto k = chain();
  auto done = k ? k->set(service_, account_, std::string(secret)) : std::unexpected(kNoKeychain);
  if (!done) return std::unexpected("Failed to store vault passphrase: " + done.error().display());
  return {};
}

std::expected<void, std::string> KeyringSecretStore::clear() {
  auto k = chain();
  auto done = k ? k->remove(service_, account_) : std::unexpected(kNoKeychain);
  if (!done) return std::unexpected("Failed to remove vault passphrase: " + done.error().display());
  return {};
}

}  // namespace tivro::security::vault
