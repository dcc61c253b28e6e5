#include "app/security/vault/key_manager.h"

#include <gtest/gtest.h>

#include "app/platform/sim_secret_store.h"
#include "app/security/vault/crypto.h"
#include "app/security/vault/envelope.h"
#include "app/security/vault/keyring_secret_store.h"
#include "core/atomic_file.h"
#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::security::vault {
namespace {

namespace fs = std::filesystem;
using KC = platform::SimSecretStore::Keychain;

const std::string kPass = "correct horse battery";
const std::string kPass2 = "another long passphrase";

// A secret store whose operations can be made to fail, with its content visible to the test.
struct MemoryStore final : security_types::SecretStore {
  struct State {
    std::optional<std::string> value;
    bool fail_store = false;
    bool fail_clear = false;
    int stores = 0;
  };
  explicit MemoryStore(std::shared_ptr<State> s) : state(std::move(s)) {}
  std::expected<std::optional<std::string>, security_types::SecretStoreError> load() override {
    return state->value;
  }
  std::expected<void, security_types::SecretStoreError> store(std::string_view v) override {
    ++state->stores;
    if (state->fail_store)
      return core::fail(security_types::SecretStoreErrorKind::Keychain,
                        "Failed to store vault passphrase: denied");
    state->value = std::string(v);
    return {};
  }
  std::expected<void, security_types::SecretStoreError> clear() override {
    if (state->fail_clear)
      return core::fail(security_types::SecretStoreErrorKind::Keychain,
                        "Failed to remove vault passphrase: denied");
    state->value.reset();
    return {};
  }
  std::shared_ptr<State> state;
};

class KeyManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<VaultKeyManager> open() {
    return VaultKeyManager::with_secret_store(dir.path(), std::make_unique<MemoryStore>(store), clock)
        .value();
  }
  fs::path config_path() const { return dir.path() / "vault" / "vault.json"; }

  testing::TempDir dir;
  core::SimClock clock;
  std::shared_ptr<MemoryStore::State> store = std::make_shared<MemoryStore::State>();
};

TEST_F(KeyManagerTest, FirstStartCreatesVaultWithRememberedRandomPassphrase) {
  platform::SimSecretStore sim;
  auto chain =
      std::make_shared<keychain::Keychain>(sim, keychain::KeychainOptions{dir.path() / "app", &clock, {}});
  auto vault = VaultKeyManager::create(dir.path() / "root", chain).value();
  EXPECT_FALSE(vault->is_configured());
  EXPECT_EQ(vault->try_auto_unlock().value(), true);
  EXPECT_TRUE(vault->is_unlocked());
  EXPECT_TRUE(fs::exists(dir.path() / "root" / "vault" / "vault.json"));
  auto remembered = sim.peek(KC::DataProtection, kHistoryService, kHistoryAccount);
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->size(), 44u);
  EXPECT_TRUE(base64_decode(*remembered));

  // A second manager over the same root opens by itself with the remembered passphrase.
  auto envelope = vault->encrypt_bytes("hello").value();
  auto again = VaultKeyManager::create(dir.path() / "root", chain).value();
  EXPECT_TRUE(again->is_configured());
  EXPECT_FALSE(again->is_unlocked());
  EXPECT_EQ(again->try_auto_unlock().value(), true);
  EXPECT_EQ(again->decrypt_bytes(envelope).value(), "hello");
}

TEST_F(KeyManagerTest, NoVaultOverExistingEncryptedData) {
  fs::create_directories(dir.path() / "history" / "transcripts");
  ASSERT_TRUE(core::write_file_atomically(dir.path() / "history" / "transcripts" / "a.txt", "x"));
  auto vault = open();
  EXPECT_EQ(vault->try_auto_unlock().value(), false);
  EXPECT_FALSE(fs::exists(config_path()));
  // Typing a passphrase must not create a fresh key over that data either.
  auto typed = vault->unlock_with_passphrase(kPass, true);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message, kEncryptedDataWithoutVault);
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_FALSE(store->value);
}

TEST_F(KeyManagerTest, UnparsableConfigIsMovedAsideUnderUniqueNames) {
  for (int round = 0; round < 2; ++round) {
    fs::create_directories(config_path().parent_path());
    ASSERT_TRUE(core::write_file_atomically(config_path(), "{}"));
    auto vault = open();
    EXPECT_FALSE(vault->is_configured());
    EXPECT_FALSE(fs::exists(config_path()));
    clock.advance(std::chrono::seconds(1));
  }
  int aside = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "vault"))
    if (e.path().filename().string().starts_with("vault.json.invalid-")) ++aside;
  EXPECT_EQ(aside, 2);  // the first bad file (perhaps the only wrapped key) is kept
}

TEST_F(KeyManagerTest, WrongPassphraseChangesNothing) {
  auto vault = open();
  ASSERT_TRUE(vault->unlock_with_passphrase(kPass, false));
  ASSERT_TRUE(vault->seal());
  const std::string before = core::read_file(config_path()).value();
  auto wrong = vault->unlock_with_passphrase("not the passphrase", true);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Invalid vault passphrase");
  EXPECT_EQ(wrong.error().kind, VaultErrorKind::WrongPassphrase);
  EXPECT_FALSE(vault->is_unlocked());
  EXPECT_FALSE(vault->auto_unlock_allowed());
  EXPECT_EQ(core::read_file(config_path()).value(), before);
  EXPECT_FALSE(store->value);
  EXPECT_EQ(vault->rotate_passphrase("not the passphrase", kPass2).error().message,
            "Invalid vault passphrase");
  EXPECT_EQ(core::read_file(config_path()).value(), before);
}

TEST_F(KeyManagerTest, LockAndSealStopAutomaticUnlock) {
  auto vault = open();
  ASSERT_TRUE(vault->unlock_with_passphrase(kPass, true));
  ASSERT_TRUE(vault->seal());
  EXPECT_TRUE(store->value);  // seal keeps the remembered passphrase
  EXPECT_EQ(vault->try_auto_unlock().value(), false);
  EXPECT_EQ(vault->encrypt_bytes("x").error(), (VaultError{VaultErrorKind::Locked, "Vault is locked"}));
  ASSERT_TRUE(vault->unlock_with_passphrase(kPass, true));
  ASSERT_TRUE(vault->lock());
  EXPECT_FALSE(store->value);
  EXPECT_EQ(vault->try_auto_unlock().value(), false);
  EXPECT_EQ(vault->master_key_bytes().error().message, "Vault is locked");
}

TEST_F(KeyManagerTest, PassphraseChangesKeepTheMasterKey) {
  auto vault = open();
  ASSERT_TRUE(vault->unlock_with_passphrase(kPass, false));
  const SecretKey master = vault->master_key_bytes().value();
  const std::string envelope = vault->encrypt_bytes("kept").value();

  ASSERT_TRUE(vault->rotate_passphrase(kPass, kPass2));
  EXPECT_EQ(store->stores, 0);  // nothing remembered: the keychain is not touched
  EXPECT_EQ(vault->decrypt_bytes(envelope).value(), "kept");
  ASSERT_TRUE(vault->set_passphrase(kPass, true));
  EXPECT_EQ(store->value, kPass);

  auto reopened = open();
  EXPECT_EQ(reopened->try_auto_unlock().value(), true);
  EXPECT_EQ(reopened->master_key_bytes().value(), master);
  EXPECT_EQ(reopened->decrypt_bytes(envelope).value(), "kept");
}

TEST_F(KeyManagerTest, KeychainFailureUndoesCreationAndRollsBackPassphraseChange) {
  store->fail_store = true;
  auto vault = open();
  EXPECT_FALSE(vault->unlock_with_passphrase(kPass, true));
  EXPECT_FALSE(vault->is_configured());
  EXPECT_FALSE(vault->is_unlocked());
  EXPECT_FALSE(fs::exists(config_path()));

  store->fail_store = false;
  ASSERT_TRUE(vault->unlock_with_passphrase(kPass, true));
  const std::string before = core::read_file(config_path()).value();
  store->fail_store = true;
  EXPECT_FALSE(vault->set_passphrase(kPass2, true));
  EXPECT_EQ(core::read_file(config_path()).value(), before);
  auto reopened = open();
  EXPECT_TRUE(reopened->unlock_with_passphrase(kPass, false));
}

TEST_F(KeyManagerTest, RecoveryPhraseRestoresTheSameKey) {
  auto vault = open();
  ASSERT_TRUE(vault->unlock_with_passphrase(kPass, false));
  const std::string envelope = vault->encrypt_bytes("secret notes").value();
  const std::string phrase = vault->export_recovery_phrase().value();
  EXPECT_EQ(vault->import_recovery_phrase(phrase, kPass2, false).error().message,
            "Vault already exists. Reset this device to continue.");

  ASSERT_TRUE(vault->reset());
  EXPECT_FALSE(vault->is_configured());
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_EQ(vault->decrypt_bytes(envelope).error(),
            (VaultError{VaultErrorKind::NotConfigured, "Vault is not configured"}));
  EXPECT_EQ(vault->import_recovery_phrase("abandon abandon", kPass2, false).error().message,
            "Invalid recovery phrase");
  EXPECT_FALSE(fs::exists(config_path()));
  ASSERT_TRUE(vault->import_recovery_phrase(phrase, kPass2, true));
  EXPECT_TRUE(vault->auto_unlock_allowed());
  EXPECT_EQ(vault->decrypt_bytes(envelope).value(), "secret notes");
}

TEST_F(KeyManagerTest, DecryptErrors) {
  auto vault = open();
  ASSERT_TRUE(vault->unlock_with_passphrase(kPass, false));
  EXPECT_EQ(vault->decrypt_bytes("QSV1" + std::string(28, 'x')).error().message, "Vault envelope missing");
  auto other = seal_envelope(random_key(), std::string(16, 'o'), "theirs").value();
  EXPECT_EQ(vault->decrypt_bytes(other).error(), (VaultError{VaultErrorKind::Mismatch, "Vault mismatch"}));
  auto salt = base64_decode(parse_config(core::read_file(config_path()).value())->kdf_salt).value();
  auto same_salt_wrong_key = seal_envelope(random_key(), salt, "theirs").value();
  EXPECT_TRUE(
      vault->decrypt_bytes(same_salt_wrong_key).error().message.starts_with("Vault decrypt failed: "));
}

TEST_F(KeyManagerTest, VersionOneConfigIsUpgradedOnUnlock) {
  SecretKey master = random_key();
  const std::string salt = random_bytes(16), nonce = random_bytes(12);
  VaultConfig v1;
  v1.version = 1;
  v1.kdf_salt = base64_encode(salt);
  v1.kdf_iterations = 1000;
  v1.wrap_nonce = base64_encode(nonce);
  v1.wrapped_key =
      base64_encode(chacha_seal(pbkdf2_sha256(kPass, salt, 1000).value(), nonce, master.view()).value());
  ASSERT_TRUE(write_config(config_path(), v1));
  const std::string old_envelope = seal_envelope(master, salt, "before").value();
  auto vault = open();
  ASSERT_TRUE(vault->unlock_with_passphrase(kPass, false));
  auto now = parse_config(core::read_file(config_path()).value()).value();
  EXPECT_EQ(now.version, 2u);
  EXPECT_NE(now.kdf_salt, v1.kdf_salt);
  EXPECT_EQ(vault->decrypt_bytes(old_envelope).value(), "before");
}

TEST_F(KeyManagerTest, OpenRememberedMasterKeyOfAnotherRoot) {
  EXPECT_EQ(open_remembered_master_key(dir.path(), *std::make_unique<MemoryStore>(store)).value(), nullptr);
  auto vault = open();
  ASSERT_TRUE(vault->unlock_with_passphrase(kPass, true));
  MemoryStore other(store);
  auto opened = open_remembered_master_key(dir.path(), other).value();
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->is_unlocked());
  EXPECT_FALSE(opened->auto_unlock_allowed());
  EXPECT_EQ(opened->master_key_bytes().value(), vault->master_key_bytes().value());
  store->value.reset();
  EXPECT_EQ(open_remembered_master_key(dir.path(), other).error().message,
            "Vault passphrase is not remembered");
}

TEST_F(KeyManagerTest, LegacyHistoryKeyFollowsThePassphrase) {
  auto vault = open();
  EXPECT_EQ(vault->legacy_history_key().error().message, "Legacy history key unavailable");
  ASSERT_TRUE(vault->unlock_with_passphrase(kPass, false));
  EXPECT_EQ(vault->legacy_history_key().value(), derive_legacy_history_key(kPass));
}

}  // namespace
}  // namespace tivro::security::vault
