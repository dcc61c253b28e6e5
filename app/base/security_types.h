#pragma once
// Types shared by the security modules and their users.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tivro::security_types {

// Where one secret (a vault passphrase) is remembered: a keychain item for the local vault, the
// account session's own store for other data roots. Errors are message texts.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::expected<std::optional<std::string>, std::string> load() = 0;
  virtual std::expected<void, std::string> store(std::string_view secret) = 0;
  virtual std::expected<void, std::string> clear() = 0;
};

}  // namespace tivro::security_types
