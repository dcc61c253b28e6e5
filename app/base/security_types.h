#pragma once
// Types shared by the security modules and their users.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tivro::security_types {

// Keychain: the store behind it failed. InvalidData: what it holds is not a usable secret.
enum class SecretStoreErrorKind { Keychain, InvalidData };
using SecretStoreError = core::Error<SecretStoreErrorKind>;

// Where one secret (a vault passphrase) is remembered: a keychain item for the local vault, the
// account session's own store for other data roots.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  [[nodiscard]] virtual std::expected<std::optional<std::string>, SecretStoreError> load() = 0;
  [[nodiscard]] virtual std::expected<void, SecretStoreError> store(std::string_view secret) = 0;
  [[nodiscard]] virtual std::expected<void, SecretStoreError> clear() = 0;
};

}  // namespace tivro::security_types
