#pragma once
// A vault-backed history store in a temporary folder, with helpers to add entries and their files.

#include <gtest/gtest.h>

#include "app/history/store.h"
#include "app/security/vault/key_manager.h"
#include "core/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace tivro::history::testing_support {

struct NullStore final : ::tivro::security_types::SecretStore {
  std::expected<std::optional<std::string>, ::tivro::security_types::SecretStoreError> load() override {
    return std::optional<std::string>{};
  }
  std::expected<void, ::tivro::security_types::SecretStoreError> store(std::string_view) override {
    return {};
  }
  std::expected<void, ::tivro::security_types::SecretStoreError> clear() override { return {}; }
};

inline const std::string kPassphrase = "history passphrase";

class HistoryFixture : public ::testing::Test {
 protected:
  HistoryFixture() {
    vault = std::shared_ptr<::tivro::security::vault::VaultKeyManager>(
        ::tivro::security::vault::VaultKeyManager::with_secret_store(dir.path(),
                                                                     std::make_unique<NullStore>())
            .value());
    EXPECT_TRUE(vault->unlock_with_passphrase(kPassphrase, false));
    store = std::make_unique<HistoryStore>(dir.path() / "history", "account-1", vault);
  }

  // Writes the entry's files (contents as given) under a date folder and inserts its row.
  history_types::HistoryEntry add_entry(const std::string& id, const std::string& timestamp,
                                        std::string audio, std::string transcript, std::string meta,
                                        bool encrypted = false,
                                        std::optional<std::string> rewrite = std::nullopt) {
    history_types::HistoryEntry e;
    e.entry_id = id;
    e.timestamp = timestamp;
    e.audio_path = "audio/2025-01-01/" + id + ".wav";
    e.transcript_path = "transcripts/2025-01-01/" + id + ".txt";
    e.meta_path = "metadata/2025-01-01/" + id + ".json";
    e.audio_hash = "hash-" + id;
    e.encrypted = encrypted;
    put(e.audio_path, audio);
    put(e.transcript_path, transcript);
    put(e.meta_path, meta);
    if (rewrite) {
      e.rewrite_path = "rewrites/2025-01-01/" + id + ".txt";
      put(*e.rewrite_path, *rewrite);
    }
    EXPECT_TRUE(store->db().value()->insert_entry(e));
    return e;
  }
  void put(const std::string& rel, const std::string& bytes) {
    EXPECT_TRUE(store->write_atomic(store->resolve(rel), bytes));
  }
  std::string read(const std::string& rel) { return core::read_file(store->resolve(rel)).value(); }

  ::tivro::testing::TempDir dir;
  std::shared_ptr<::tivro::security::vault::VaultKeyManager> vault;
  std::unique_ptr<HistoryStore> store;
};

}  // namespace tivro::history::testing_support
