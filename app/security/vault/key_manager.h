#pragma once
// The vault of one data root: a random 32-byte master key, kept only wrapped under a
// passphrase-derived key in <root>/vault/vault.json, with the passphrase optionally remembered in a
// secret store so the vault opens by itself. Every subsystem that protects a file or field seals it
// with encrypt_bytes and opens it with decrypt_bytes; the databases take master_key_bytes as their key.
//
// Locks: `lifecycle` is held by every lifecycle operation for its whole run (derivations, file writes,
// keychain calls), so at most one runs at a time. The configuration and both keys share one short
// slot lock, so a reader (encrypt/decrypt) always sees a configuration and key that belong together.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/security_types.h"
#include "app/security/keychain.h"
#include "app/security/vault/config.h"
#include "app/security/vault/error.h"
#include "app/security/vault/secret_key.h"
#include "core/clock.h"
#include "core/expected.h"

namespace tivro::security::vault {

// Creating a vault over data that an earlier master key protects would make that data unreadable.
inline constexpr const char* kEncryptedDataWithoutVault =
    "Encrypted data exists but its vault configuration is missing. Import your recovery phrase or restore "
    "vault/vault.json to open it.";

class VaultKeyManager {
 public:
  // The remembered passphrase lives in the keychain item "com.tivro.history" / "history_encryption".
  [[nodiscard]] static std::expected<std::unique_ptr<VaultKeyManager>, VaultError> create(
      const std::filesystem::path& data_root, std::shared_ptr<keychain::Keychain> keychain = {});
  [[nodiscard]] static std::expected<std::unique_ptr<VaultKeyManager>, VaultError> with_secret_store(
      const std::filesystem::path& data_root, std::unique_ptr<security_types::SecretStore> store,
      core::Clock& clock = core::system_clock());

  const std::filesystem::path& config_path() const { return config_path_; }
  bool is_configured() const;
  bool is_unlocked() const;

  [[nodiscard]] std::expected<bool, VaultError> try_auto_unlock();
  [[nodiscard]] std::expected<void, VaultError> unlock_with_passphrase(std::string_view passphrase,
                                                                       bool remember);
  [[nodiscard]] std::expected<void, VaultError> lock();
  [[nodiscard]] std::expected<void, VaultError> seal();
  [[nodiscard]] std::expected<void, VaultError> reset();
  [[nodiscard]] std::expected<void, VaultError> set_passphrase(std::string_view passphrase, bool remember);
  [[nodiscard]] std::expected<void, VaultError> rotate_passphrase(std::string_view old_passphrase,
                                                                  std::string_view new_passphrase);
  [[nodiscard]] std::expected<void, VaultError> adopt_master_key(const SecretKey& key,
                                                                 std::string_view passphrase, bool remember);
  [[nodiscard]] std::expected<void, VaultError> import_recovery_phrase(std::string_view phrase,
                                                                       std::string_view passphrase,
                                                                       bool remember);
  [[nodiscard]] std::expected<std::string, VaultError> export_recovery_phrase() const;

  [[nodiscard]] std::expected<std::string, VaultError> encrypt_bytes(std::string_view plain) const;
  [[nodiscard]] std::expected<std::string, VaultError> decrypt_bytes(std::string_view data) const;
  [[nodiscard]] std::expected<SecretKey, VaultError> master_key_bytes() const;
  // The key of history entries sealed before the vault existed; history opens them with it.
  [[nodiscard]] std::expected<SecretKey, VaultError> legacy_history_key() const;

  bool auto_unlock_allowed() const;

 private:
  friend std::expected<std::unique_ptr<VaultKeyManager>, VaultError> open_remembered_master_key(
      const std::filesystem::path&, security_types::SecretStore&);

  VaultKeyManager(std::filesystem::path config_path, std::unique_ptr<security_types::SecretStore> store);

  // Lifecycle lock held by the caller.
  [[nodiscard]] std::expected<void, VaultError> unlock_or_create(std::string_view passphrase, bool remember);
  [[nodiscard]] std::expected<void, VaultError> keychain_op(std::string_view passphrase, bool remember);
  void install(std::optional<VaultConfig> config, const SecretKey& key, std::string_view passphrase);
  void forget_keys();
  std::optional<VaultConfig> config_snapshot() const;
  void restore_config_file(const std::optional<VaultConfig>& backup);
  std::filesystem::path data_root() const { return config_path_.parent_path().parent_path(); }

  std::filesystem::path config_path_;
  std::unique_ptr<security_types::SecretStore> secret_store_;

  mutable std::mutex lifecycle_;
  bool auto_unlock_allowed_ = true;  // guarded by lifecycle_

  mutable std::mutex slots_;
  std::optional<VaultConfig> config_;
  std::optional<SecretKey> master_key_;
  std::optional<SecretKey> legacy_history_key_;
};

// Opens the vault of another data root with the passphrase remembered in `store`: none when that root
// has no vault.json. The manager returned is unlocked and never unlocks itself automatically.
[[nodiscard]] std::expected<std::unique_ptr<VaultKeyManager>, VaultError> open_remembered_master_key(
    const std::filesystem::path& data_root, security_types::SecretStore& store);

}  // namespace tivro::security::vault
