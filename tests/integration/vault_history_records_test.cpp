// The main road end to end: a vault created on first start keys the encrypted history database;
// records written there survive a reset and a restore from the recovery phrase, and the database does
// not open with another key.

#include <gtest/gtest.h>

#include "app/history/database.h"
#include "app/platform/sim_secret_store.h"
#include "app/security/keychain.h"
#include "app/security/vault/key_manager.h"
#include "core/records/insert.h"
#include "core/records/lookups.h"
#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro {
namespace {

using namespace core::records;

TEST(VaultHistoryRecords, RecordsSurviveRestoreFromRecoveryPhrase) {
  testing::TempDir dir;
  core::SimClock clock;
  platform::SimSecretStore keychain_store;
  auto chain = std::make_shared<security::keychain::Keychain>(
      keychain_store, security::keychain::KeychainOptions{dir / "app", &clock, {}});
  const auto root = dir / "account";
  const auto db_path = root / "history" / "history.db";

  auto vault = security::vault::VaultKeyManager::create(root, chain).value();
  ASSERT_EQ(vault->try_auto_unlock().value(), true);
  const std::string phrase = vault->export_recovery_phrase().value();
  RecordId person_id = RecordId::personal_scope();
  {
    auto db = history::Database::open(db_path, "account-1", vault->master_key_bytes().value()).value();
    ASSERT_TRUE(db->with_records_write([&](SqlExecutor& ex) -> std::expected<void, RecordError> {
      auto device = TIVRO_TRY(ensure_personal_scope(ex, "account-1"));
      HlcClock hlc(device);
      StoreContext ctx{"account-1", hlc};
      PersonPayload p;
      p.display_name = "Grace";
      person_id = TIVRO_TRY(create(ex, ctx, NewRecord::personal(p))).id;
      return {};
    }));
    db->close();
  }

  // Another key cannot open the file.
  EXPECT_FALSE(history::Database::open(db_path, "account-1", security::vault::SecretKey()));

  ASSERT_TRUE(vault->reset());
  ASSERT_TRUE(vault->import_recovery_phrase(phrase, "a typed passphrase", true));
  auto db = history::Database::open(db_path, "account-1", vault->master_key_bytes().value()).value();
  ASSERT_TRUE(db->with_records_write([&](SqlExecutor& ex) -> std::expected<void, RecordError> {
    auto stored = TIVRO_TRY(get(ex, person_id));
    EXPECT_TRUE(stored.has_value());
    if (stored) {
      EXPECT_EQ(std::get<PersonPayload>(stored->payload).display_name, "Grace");
    }
    return {};
  }));
}

}  // namespace
}  // namespace tivro
