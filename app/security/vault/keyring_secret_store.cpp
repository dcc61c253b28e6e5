#include "app/security/vault/keyring_secret_store.h"

#include "app/security/vault/secret_key.h"
#include "core/utf8.h"

namespace tivro::security::vault {

namespace {

const keychain::KeychainError kNoKeychain{"keychain is not set up", keychain::kOwnFailure};

using security_types::SecretStoreError;
using security_types::SecretStoreErrorKind;

}  // namespace

KeyringSecretStore::KeyringSecretStore(std::string service, std::string account,
                                       std::shared_ptr<keychain::Keychain> keychain)
    : service_(std::move(service)), account_(std::move(account)), keychain_(std::move(keychain)) {}

std::shared_ptr<keychain::Keychain> KeyringSecretStore::chain() {
  return keychain_ ? keychain_ : keychain::installed();
}

std::expected<std::optional<std::string>, SecretStoreError> KeyringSecretStore::load() {
  auto k = chain();
  auto got = k ? k->get(service_, account_) : std::unexpected(kNoKeychain);
  if (!got)
    return core::fail(SecretStoreErrorKind::Keychain,
                      "Failed to read vault passphrase: " + got.error().display());
  if (got->has_value() && !core::is_valid_utf8(**got)) {
    wipe(**got);
    return core::fail(SecretStoreErrorKind::InvalidData,
                      "Invalid vault passphrase data: invalid utf-8 sequence");
  }
  return std::move(*got);
}

std::expected<void, SecretStoreError> KeyringSecretStore::store(std::string_view secret) {
  auto k = chain();
  auto done = k ? k->set(service_, account_, std::string(secret)) : std::unexpected(kNoKeychain);
  if (!done)
    return core::fail(SecretStoreErrorKind::Keychain,
                      "Failed to store vault passphrase: " + done.error().display());
  return {};
}

std::expected<void, SecretStoreError> KeyringSecretStore::clear() {
  auto k = chain();
  auto done = k ? k->remove(service_, account_) : std::unexpected(kNoKeychain);
  if (!done)
    return core::fail(SecretStoreErrorKind::Keychain,
                      "Failed to remove vault passphrase: " + done.error().display());
  return {};
}

}  // namespace tivro::security::vault
