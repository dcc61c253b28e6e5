#include "app/security/vault/key_manager.h"

#include <cerrno>

#include "app/security/vault/crypto.h"
#include "app/security/vault/envelope.h"
#include "app/security/vault/inventory.h"
#include "app/security/vault/keyring_secret_store.h"
#include "app/security/vault/recovery_phrase.h"
#include "core/atomic_file.h"
#include "core/log.h"

namespace fs = std::filesystem;

namespace tivro::security::vault {

namespace {

TIVRO_DEFINE_LOGGER("tivro::security::vault");

std::unexpected<VaultError> fail(VaultErrorKind kind, std::string message) {
  return core::fail(kind, std::move(message));
}

// The passphrase store's failure, under the vault's kind for it; the message stays as the store gave it.
std::unexpected<VaultError> store_failed(security_types::SecretStoreError error) {
  return std::unexpected(core::rekind(VaultErrorKind::SecretStore, std::move(error)));
}

// "%Y%m%dT%H%M%S.mmmZ" in UTC.
std::string utc_stamp(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

}  // namespace

VaultKeyManager::VaultKeyManager(fs::path config_path, std::unique_ptr<security_types::SecretStore> store)
    : config_path_(std::move(config_path)), secret_store_(std::move(store)) {}

std::expected<std::unique_ptr<VaultKeyManager>, VaultError> VaultKeyManager::create(
    const fs::path& data_root, std::shared_ptr<keychain::Keychain> keychain) {
  return with_secret_store(
      data_root, std::make_unique<KeyringSecretStore>(kHistoryService, kHistoryAccount, std::move(keychain)));
}

std::expected<std::unique_ptr<VaultKeyManager>, VaultError> VaultKeyManager::with_secret_store(
    const fs::path& data_root, std::unique_ptr<security_types::SecretStore> store, core::Clock& clock) {
  std::unique_ptr<VaultKeyManager> manager(
      new VaultKeyManager(data_root / "vault" / "vault.json", std::move(store)));
  const fs::path& path = manager->config_path_;
  auto text = core::read_file(path);
  if (!text) {
    if (text.error().code == ENOENT) return manager;
    return fail(VaultErrorKind::Io, "Failed to read vault config: " + text.error().message);
  }
  auto parsed = parse_config(*text);
  if (parsed) {
    manager->config_ = std::move(*parsed);
    return manager;
  }
  logger()->warn("Invalid vault config {}, resetting: {}", path.string(), parsed.error().message);
  // Each unreadable file keeps its own name: an earlier one may hold the only wrapped copy of a key.
  fs::path aside = path;
  aside += ".invalid-" + utc_stamp(clock.wall_now());
  std::error_code ec;
  fs::rename(path, aside, ec);
  return manager;
}

bool VaultKeyManager::is_configured() const {
  std::lock_guard lock(slots_);
  return config_.has_value();
}

bool VaultKeyManager::is_unlocked() const {
  std::lock_guard lock(slots_);
  return master_key_.has_value();
}

bool VaultKeyManager::auto_unlock_allowed() const {
  std::lock_guard lock(lifecycle_);
  return auto_unlock_allowed_;
}

std::optional<VaultConfig> VaultKeyManager::config_snapshot() const {
  std::lock_guard lock(slots_);
  return config_;
}

void VaultKeyManager::install(std::optional<VaultConfig> config, const SecretKey& key,
                              std::string_view passphrase) {
  SecretKey legacy = derive_legacy_history_key(passphrase);
  std::lock_guard lock(slots_);
  if (config) config_ = std::move(config);
  master_key_ = key;  // the old value is wiped by SecretKey's assignment and destructor
  legacy_history_key_ = legacy;
}

void VaultKeyManager::forget_keys() {
  std::lock_guard lock(slots_);
  master_key_.reset();
  legacy_history_key_.reset();
}

std::expected<void, VaultError> VaultKeyManager::keychain_op(std::string_view passphrase, bool remember) {
  auto result = remember ? secret_store_->store(passphrase) : secret_store_->clear();
  if (!result) return store_failed(result.error());
  return {};
}

void VaultKeyManager::restore_config_file(const std::optional<VaultConfig>& backup) {
  if (!backup) {
    std::error_code ec;
    fs::remove(config_path_, ec);
    return;
  }
  if (auto restored = write_config(config_path_, *backup); !restored)
    logger()->warn("Failed to roll back vault config after keychain error: {}", restored.error().message);
}

std::expected<void, VaultError> VaultKeyManager::unlock_or_create(std::string_view passphrase,
                                                                  bool remember) {
  std::optional<VaultConfig> config = config_snapshot();
  if (!config) {
    if (auto valid = validate_passphrase(passphrase); !valid) return std::unexpected(valid.error());
    if (has_encrypted_data(data_root()))
      return fail(VaultErrorKind::NotConfigured, kEncryptedDataWithoutVault);
    SecretKey fresh = random_key();
    auto created = new_config_for_key(fresh, passphrase);
    if (!created) return std::unexpected(created.error());
    auto key = unwrap_master_key(*created, passphrase);
    if (!key) return std::unexpected(key.error());
    TIVRO_TRY_VOID(write_config(config_path_, *created));
    install(*created, *key, passphrase);
    if (auto stored = keychain_op(passphrase, remember); !stored) {
      {
        std::lock_guard lock(slots_);
        master_key_.reset();
        legacy_history_key_.reset();
        config_.reset();
      }
      std::error_code ec;
      fs::remove(config_path_, ec);
      return stored;
    }
    return {};
  }

  auto key = unwrap_master_key(*config, passphrase);
  if (!key) return std::unexpected(key.error());
  std::optional<VaultConfig> upgraded;
  if (config->version == 1) {
    auto fresh = new_config_for_key(*key, passphrase);
    if (!fresh) return std::unexpected(fresh.error());
    TIVRO_TRY_VOID(write_config(config_path_, *fresh));
    upgraded = std::move(*fresh);
  }
  install(std::move(upgraded), *key, passphrase);
  return keychain_op(passphrase, remember);
}

std::expected<bool, VaultError> VaultKeyManager::try_auto_unlock() {
  std::lock_guard lock(lifecycle_);
  if (!auto_unlock_allowed_) return false;
  const bool configured = is_configured();
  if (!configured && has_encrypted_data(data_root())) {
    logger()->warn("Vault wrapper missing while encrypted data exists; staying locked");
    return false;
  }
  auto remembered = secret_store_->load();
  if (!remembered) return store_failed(remembered.error());
  if (remembered->has_value()) {
    std::string passphrase = std::move(**remembered);
    auto unlocked = unlock_or_create(passphrase, true);
    wipe(passphrase);
    if (!unlocked) return std::unexpected(unlocked.error());
    return true;
  }
  if (configured) return false;
  std::string raw = random_bytes(32);
  std::string passphrase = base64_encode(raw);
  wipe(raw);
  auto created = unlock_or_create(passphrase, true);
  wipe(passphrase);
  if (!created) return std::unexpected(created.error());
  return true;
}

std::expected<void, VaultError> VaultKeyManager::unlock_with_passphrase(std::string_view passphrase,
                                                                        bool remember) {
  std::lock_guard lock(lifecycle_);
  TIVRO_TRY_VOID(unlock_or_create(passphrase, remember));
  auto_unlock_allowed_ = true;
  return {};
}

std::expected<void, VaultError> VaultKeyManager::lock() {
  std::lock_guard lock(lifecycle_);
  auto_unlock_allowed_ = false;
  forget_keys();
  auto cleared = secret_store_->clear();
  if (!cleared) return store_failed(cleared.error());
  return {};
}

std::expected<void, VaultError> VaultKeyManager::seal() {
  std::lock_guard lock(lifecycle_);
  auto_unlock_allowed_ = false;
  forget_keys();
  return {};
}

std::expected<void, VaultError> VaultKeyManager::reset() {
  std::lock_guard lock(lifecycle_);
  auto_unlock_allowed_ = false;
  forget_keys();
  auto cleared = secret_store_->clear();
  if (!cleared) return store_failed(cleared.error());
  std::error_code ec;
  fs::remove(config_path_, ec);
  std::lock_guard slots(slots_);
  config_.reset();
  return {};
}

std::expected<void, VaultError> VaultKeyManager::set_passphrase(std::string_view passphrase, bool remember) {
  std::lock_guard lock(lifecycle_);
  if (auto valid = validate_passphrase(passphrase); !valid) return std::unexpected(valid.error());
  if (!is_unlocked()) return fail(VaultErrorKind::Locked, "Vault must be unlocked to set a password");
  SecretKey key = TIVRO_TRY(master_key_bytes());
  auto fresh = new_config_for_key(key, passphrase);
  if (!fresh) return std::unexpected(fresh.error());
  std::optional<VaultConfig> backup = config_snapshot();
  TIVRO_TRY_VOID(write_config(config_path_, *fresh));
  if (auto stored = keychain_op(passphrase, remember); !stored) {
    if (backup) restore_config_file(backup);
    return stored;
  }
  SecretKey legacy = derive_legacy_history_key(passphrase);
  std::lock_guard slots(slots_);
  config_ = std::move(*fresh);
  legacy_history_key_ = legacy;
  return {};
}

std::expected<void, VaultError> VaultKeyManager::rotate_passphrase(std::string_view old_passphrase,
                                                                   std::string_view new_passphrase) {
  std::lock_guard lock(lifecycle_);
  if (auto valid = validate_passphrase(new_passphrase); !valid) return std::unexpected(valid.error());
  std::optional<VaultConfig> current = config_snapshot();
  if (!current) return fail(VaultErrorKind::NotConfigured, "Vault is not configured");
  auto key = unwrap_master_key(*current, old_passphrase);
  if (!key) return std::unexpected(key.error());
  auto fresh = new_config_for_key(*key, new_passphrase);
  if (!fresh) return std::unexpected(fresh.error());
  auto remembered = secret_store_->load();
  if (!remembered) return store_failed(remembered.error());
  const bool was_remembered = remembered->has_value();
  if (was_remembered) wipe(**remembered);
  TIVRO_TRY_VOID(write_config(config_path_, *fresh));
  if (was_remembered) {
    if (auto stored = secret_store_->store(new_passphrase); !stored) {
      restore_config_file(current);
      return store_failed(stored.error());
    }
  }
  install(std::move(*fresh), *key, new_passphrase);
  return {};
}

std::expected<void, VaultError> VaultKeyManager::adopt_master_key(const SecretKey& key,
                                                                  std::string_view passphrase,
                                                                  bool remember) {
  std::lock_guard lock(lifecycle_);
  auto fresh = new_config_for_key(key, passphrase);
  if (!fresh) return std::unexpected(fresh.error());
  std::optional<VaultConfig> backup = config_snapshot();
  TIVRO_TRY_VOID(write_config(config_path_, *fresh));
  if (auto stored = keychain_op(passphrase, remember); !stored) {
    restore_config_file(backup);
    return stored;
  }
  install(std::move(*fresh), key, passphrase);  // configuration and key change under one slot lock
  auto_unlock_allowed_ = true;
  return {};
}

std::expected<void, VaultError> VaultKeyManager::import_recovery_phrase(std::string_view phrase,
                                                                        std::string_view passphrase,
                                                                        bool remember) {
  std::lock_guard lock(lifecycle_);
  if (auto valid = validate_passphrase(passphrase); !valid) return std::unexpected(valid.error());
  if (is_configured())
    return fail(VaultErrorKind::AlreadyExists, "Vault already exists. Reset this device to continue.");
  auto key = recovery_key_from_phrase(phrase);
  if (!key) return std::unexpected(key.error());
  auto fresh = new_config_for_key(*key, passphrase);
  if (!fresh) return std::unexpected(fresh.error());
  TIVRO_TRY_VOID(write_config(config_path_, *fresh));
  install(std::move(*fresh), *key, passphrase);
  TIVRO_TRY_VOID(keychain_op(passphrase, remember));
  auto_unlock_allowed_ = true;
  return {};
}

std::expected<std::string, VaultError> VaultKeyManager::export_recovery_phrase() const {
  SecretKey key = TIVRO_TRY(master_key_bytes());
  return recovery_phrase_for_key(key);
}

std::expected<SecretKey, VaultError> VaultKeyManager::master_key_bytes() const {
  std::lock_guard lock(slots_);
  if (!master_key_) return fail(VaultErrorKind::Locked, "Vault is locked");
  return *master_key_;
}

std::expected<std::string, VaultError> VaultKeyManager::encrypt_bytes(std::string_view plain) const {
  std::optional<VaultConfig> config;
  std::optional<SecretKey> key;
  {
    std::lock_guard lock(slots_);
    config = config_;
    key = master_key_;
  }
  if (!config) return fail(VaultErrorKind::NotConfigured, "Vault is not configured");
  if (!key) return fail(VaultErrorKind::Locked, "Vault is locked");
  auto salt = decode_salt(*config);
  if (!salt) return std::unexpected(salt.error());
  auto sealed = seal_envelope(*key, *salt, plain);
  if (!sealed) return fail(VaultErrorKind::Crypto, "Vault encrypt failed: " + sealed.error().message);
  return std::move(*sealed);
}

std::expected<std::string, VaultError> VaultKeyManager::decrypt_bytes(std::string_view data) const {
  std::optional<VaultConfig> config;
  std::optional<SecretKey> key;
  {
    std::lock_guard lock(slots_);
    config = config_;
    key = master_key_;
  }
  if (!config) return fail(VaultErrorKind::NotConfigured, "Vault is not configured");
  if (!is_encrypted_payload(data)) return fail(VaultErrorKind::Corrupt, "Vault envelope missing");
  auto salt = decode_salt(*config);
  if (!salt) return std::unexpected(salt.error());
  const bool other_vault = envelope_salt(data) != *salt;
  if (!key)
    return other_vault ? fail(VaultErrorKind::Mismatch, "Vault mismatch")
                       : fail(VaultErrorKind::Locked, "Vault is locked");
  auto plain = open_envelope(*key, data);
  if (!plain)
    return other_vault ? fail(VaultErrorKind::Mismatch, "Vault mismatch")
                       : fail(VaultErrorKind::Corrupt, "Vault decrypt failed: " + plain.error().message);
  return std::move(*plain);
}

std::expected<SecretKey, VaultError> VaultKeyManager::legacy_history_key() const {
  std::optional<SecretKey> key;
  {
    std::lock_guard lock(slots_);
    key = legacy_history_key_;
  }
  if (!key) return fail(VaultErrorKind::Locked, "Legacy history key unavailable");
  return std::move(*key);
}

std::expected<std::unique_ptr<VaultKeyManager>, VaultError> open_remembered_master_key(
    const fs::path& data_root, security_types::SecretStore& store) {
  const fs::path path = data_root / "vault" / "vault.json";
  auto text = core::read_file(path);
  if (!text) {
    if (text.error().code == ENOENT) return std::unique_ptr<VaultKeyManager>{};
    return fail(VaultErrorKind::Io, "Failed to read vault config: " + text.error().message);
  }
  auto config = parse_config(*text);
  if (!config) return fail(VaultErrorKind::Corrupt, "Vault config does not parse: " + config.error().message);
  auto remembered = store.load();
  if (!remembered) return store_failed(remembered.error());
  if (!remembered->has_value()) return fail(VaultErrorKind::Locked, "Vault passphrase is not remembered");
  std::string passphrase = std::move(**remembered);
  auto key = unwrap_master_key(*config, passphrase);
  if (!key) {
    wipe(passphrase);
    return std::unexpected(key.error());
  }
  // This manager never remembers or clears anything: it has no store of its own.
  struct NoStore final : security_types::SecretStore {
    std::expected<std::optional<std::string>, security_types::SecretStoreError> load() override {
      return std::optional<std::string>{};
    }
    std::expected<void, security_types::SecretStoreError> store(std::string_view) override { return {}; }
    std::expected<void, security_types::SecretStoreError> clear() override { return {}; }
  };
  std::unique_ptr<VaultKeyManager> manager(new VaultKeyManager(path, std::make_unique<NoStore>()));
  manager->install(std::move(*config), *key, passphrase);
  manager->auto_unlock_allowed_ = false;
  wipe(passphrase);
  return manager;
}

}  // namespace tivro::security::vault
