#include "app/security/vault/keyring_secret_store.h"

#include <gtest/gtest.h>

#include "app/platform/sim_secret_store.h"
#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::security::vault {
namespace {

using KC = platform::SimSecretStore::Keychain;

TEST(KeyringSecretStoreTest, StoresLoadsAndClearsOneItem) {
  testing::TempDir dir;
  core::SimClock clock;
  platform::SimSecretStore sim;
  auto chain = std::make_shared<keychain::Keychain>(sim, keychain::KeychainOptions{dir.path(), &clock, {}});
  KeyringSecretStore store(kHistoryService, kHistoryAccount, chain);
  EXPECT_EQ(store.load().value(), std::nullopt);
  ASSERT_TRUE(store.store("p\u00e4ssphrase"));
  EXPECT_EQ(store.load().value(), std::optional<std::string>("p\u00e4ssphrase"));
  ASSERT_TRUE(store.clear());
  EXPECT_EQ(store.load().value(), std::nullopt);

  sim.put(KC::DataProtection, kHistoryService, kHistoryAccount, "\xff\xfe");
  EXPECT_EQ(store.load().error(),
            (security_types::SecretStoreError{security_types::SecretStoreErrorKind::InvalidData,
                                              "Invalid vault passphrase data: invalid utf-8 sequence"}));
  sim.fail_next(KC::DataProtection, platform::SimSecretStore::Op::Copy, -25291);
  EXPECT_EQ(store.load().error().message,
            "Failed to read vault passphrase: keychain error -25291: OSStatus -25291");
  sim.fail_next(KC::DataProtection, platform::SimSecretStore::Op::Copy, -25291);
  EXPECT_TRUE(store.store("x").error().message.starts_with("Failed to store vault passphrase: "));
  sim.fail_next(KC::DataProtection, platform::SimSecretStore::Op::Remove, -25291);
  EXPECT_TRUE(store.clear().error().message.starts_with("Failed to remove vault passphrase: "));
}

}  // namespace
}  // namespace tivro::security::vault
