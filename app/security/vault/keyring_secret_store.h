#pragma once
// The vault passphrase remembered in one keychain item.

#include <memory>
#include <string>

#include "app/base/security_types.h"
#include "app/security/keychain.h"

namespace tivro::security::vault {

inline constexpr const char* kHistoryService = "com.tivro.history";
inline constexpr const char* kHistoryAccount = "history_encryption";

class KeyringSecretStore final : public security_types::SecretStore {
 public:
  // Without a keychain, the process-wide one installed at start-up is used at each call.
  KeyringSecretStore(std::string service, std::string account,
                     std::shared_ptr<keychain::Keychain> keychain = {});

  [[nodiscard]] std::expected<std::optional<std::string>, security_types::SecretStoreError> load() override;
  [[nodiscard]] std::expected<void, security_types::SecretStoreError> store(std::string_view secret) override;
  [[nodiscard]] std::expected<void, security_types::SecretStoreError> clear() override;

 private:
  std::shared_ptr<keychain::Keychain> chain();
  std::string service_;
  std::string account_;
  std::shared_ptr<keychain::Keychain> keychain_;
};

}  // namespace tivro::security::vault
