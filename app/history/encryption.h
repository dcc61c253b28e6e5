#pragma once
// The older passphrase-based history cipher (AES-256-GCM). Entries written before the vault existed
// are opened with it; nothing new is written with it.

#include <expected>
#include <string>
#include <string_view>

#include "app/history/error.h"
#include "app/security/vault/secret_key.h"

namespace tivro::history::encryption {

class LegacyHistoryCipher {
 public:
  // Error: "Failed to create legacy key".
  [[nodiscard]] static std::expected<LegacyHistoryCipher, HistoryError> create(
      const ::tivro::security::vault::SecretKey& key);

  // Input: 12-byte nonce, ciphertext, 16-byte tag.
  [[nodiscard]] std::expected<std::string, HistoryError> decrypt(std::string_view data) const;
  // Only for producing old-format fixtures in tests and for migrations' own checks.
  [[nodiscard]] std::expected<std::string, HistoryError> encrypt(std::string_view plain) const;

 private:
  explicit LegacyHistoryCipher(const ::tivro::security::vault::SecretKey& key) : key_(key) {}
  ::tivro::security::vault::SecretKey key_;
};

}  // namespace tivro::history::encryption
