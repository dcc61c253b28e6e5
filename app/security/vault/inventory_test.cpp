#include "app/security/vault/inventory.h"

#include <gtest/gtest.h>

#include "app/security/vault/crypto.h"
#include "core/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace tivro::security::vault {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(core::write_file_atomically(p, bytes));
}

TEST(InventoryTest, WhatCountsAsEncryptedData) {
  const std::string sqlite_header("SQLite format 3\0rest-of-page", 28);
  const std::string envelope = "QSV1" + std::string(40, 'e');
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"empty root", [](const fs::path&) {}, false},
      {"empty transcript", [](const fs::path& r) { put(r / "history/transcripts/a", ""); }, false},
      {"one byte transcript", [](const fs::path& r) { put(r / "history/transcripts/x/a", "x"); }, true},
      {"plain wav in rescue",
       [](const fs::path& r) { put(r / "history/dictation-rescue/a.wav", "RIFF....WAVE"); }, false},
      {"json in rescue", [](const fs::path& r) { put(r / "history/dictation-rescue/a.json", R"({"a":1})"); },
       false},
      {"random bytes in rescue",
       [](const fs::path& r) { put(r / "history/dictation-rescue/a", random_bytes(64)); }, true},
      {"empty sqlcipher", [](const fs::path& r) { put(r / "deep/cache.sqlcipher", ""); }, false},
      {"non-empty sqlcipher", [](const fs::path& r) { put(r / "deep/cache.sqlcipher", "x"); }, true},
      {"plain meetings.db", [&](const fs::path& r) { put(r / "meetings.db", sqlite_header); }, false},
      {"encrypted meetings.db", [](const fs::path& r) { put(r / "meetings.db", random_bytes(32)); }, true},
      {"plain hotword stats", [](const fs::path& r) { put(r / "user_hotword_stats.json", "{}"); }, false},
      {"enveloped hotword stats", [&](const fs::path& r) { put(r / "user_hotword_stats.json", envelope); },
       true},
      {"style store", [](const fs::path& r) { put(r / "style_store.enc", "s"); }, true},
      {"quarantined database folder",
       [](const fs::path& r) { fs::create_directories(r / "history/history.db.corrupt-20250101T000000Z"); },
       true},
      {"symbolic link in audio",
       [](const fs::path& r) {
         fs::create_directories(r / "history/audio");
         fs::create_symlink("/nonexistent", r / "history/audio/link");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    c.setup(dir.path());
    EXPECT_EQ(has_encrypted_data(dir.path()), c.expected);
  }
}

TEST(InventoryTest, RootThatIsMissingOrAFile) {
  testing::TempDir dir;
  EXPECT_FALSE(has_encrypted_data(dir / "absent"));
  put(dir / "file", "x");
  EXPECT_TRUE(has_encrypted_data(dir / "file"));
}

TEST(InventoryTest, ListsAndProbe) {
  testing::TempDir dir;
  EXPECT_TRUE(encrypted_databases(dir.path()).empty());
  put(dir / "history/history.db", "short");
  EXPECT_TRUE(encrypted_databases(dir.path()).empty());
  put(dir / "history/history.db", random_bytes(64));
  EXPECT_EQ(encrypted_databases(dir.path()), std::vector<fs::path>{dir / "history/history.db"});
  EXPECT_EQ(envelope_files(dir.path()).size(), 5u);
  EXPECT_EQ(file_has_envelope_magic(dir / "nothing"), EnvelopeProbe::Absent);
  put(dir / "short", "QSV");
  EXPECT_EQ(file_has_envelope_magic(dir / "short"), EnvelopeProbe::No);
  put(dir / "env", "QSV1");
  EXPECT_EQ(file_has_envelope_magic(dir / "env"), EnvelopeProbe::Yes);
}

}  // namespace
}  // namespace tivro::security::vault
