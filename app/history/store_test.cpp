#include "app/history/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <latch>
#include <thread>

#include "app/history/atomic_file.h"
#include "app/history/encryption.h"
#include "app/security/vault/config.h"
#include "app/security/vault/envelope.h"
#include "tests/support/history_fixture.h"

namespace tivro::history {
namespace {

namespace fs = std::filesystem;
using testing_support::HistoryFixture;
using ::tivro::security::vault::is_encrypted_payload;

TEST(WriteAtomicTest, CreatesFoldersAndKeepsOwnerOnlyPermissions) {
  ::tivro::testing::TempDir dir;
  const auto target = dir / "a" / "b" / "file";
  ASSERT_TRUE(core::write_file_atomically(dir / "wide", "old", 0644));
  ASSERT_TRUE(write_atomic(target, "new"));
  ASSERT_TRUE(write_atomic(dir / "wide", "replaced"));
  for (const auto& p : {target, dir / "wide"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
  EXPECT_EQ(core::read_file(dir / "wide").value(), "replaced");
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".history-payload-"));
}

TEST(WriteAtomicTest, ProcessKilledBeforeRenameLeavesOldContent) {
  ::tivro::testing::TempDir dir;
  const auto target = dir / "transcript.txt";
  ASSERT_TRUE(write_atomic(target, "old content"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)write_atomic(target, std::string(100000, 'n'), [] { ::raise(SIGKILL); });
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(core::read_file(target).value(), "old content");
  int leftovers = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with(".history-payload-")) ++leftovers;
  EXPECT_EQ(leftovers, 1);  // only a death before the rename can leave one
}

class HistoryStoreTest : public HistoryFixture {};

TEST_F(HistoryStoreTest, DecryptOrderMagicThenLegacyThenPlain) {
  history_types::HistoryEntry plain_entry;
  history_types::HistoryEntry legacy_entry;
  legacy_entry.encrypted = true;
  auto env = store->encrypt_payload("enveloped").value();
  EXPECT_EQ(store->decrypt_entry_payload(plain_entry, env).value(),
            "enveloped");  // the magic wins over the flag
  auto legacy = encryption::LegacyHistoryCipher::create(vault->legacy_history_key().value())
                    .value()
                    .encrypt("old cipher")
                    .value();
  EXPECT_EQ(store->decrypt_entry_payload(legacy_entry, legacy).value(), "old cipher");
  EXPECT_EQ(store->decrypt_entry_payload(plain_entry, "plain text").value(), "plain text");

  ASSERT_TRUE(vault->seal());
  EXPECT_EQ(store->decrypt_entry_payload(legacy_entry, legacy).error(),
            (HistoryError{HistoryErrorKind::Locked, "Legacy history key unavailable"}));
  EXPECT_EQ(store->ensure_unlocked(legacy_entry).error(),
            (HistoryError{HistoryErrorKind::Locked, "Unable to open history because it is locked."}));
  EXPECT_TRUE(store->ensure_unlocked(plain_entry));
}

TEST_F(HistoryStoreTest, PassphraseRule) {
  EXPECT_EQ(validate_passphrase("  abcdefghijk  ").error().message,
            "Password must be at least 12 characters.");
  EXPECT_TRUE(
      validate_passphrase("\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc"));
}

TEST_F(HistoryStoreTest, MigrationEncryptsPlainAndLegacyEntriesOnce) {
  auto legacy = encryption::LegacyHistoryCipher::create(vault->legacy_history_key().value()).value();
  auto a = add_entry("a", "2025-01-01T00:00:00+00:00", "RIFFaudio", "hello", "{}", false,
                     std::string("rewritten"));
  auto b = add_entry("b", "2025-01-02T00:00:00+00:00", legacy.encrypt("RIFFb").value(),
                     legacy.encrypt("bye").value(), legacy.encrypt("{}").value(), true);
  // A crash earlier left c's transcript wrapped but its audio plain and its row unmarked.
  auto c = add_entry("c", "2025-01-03T00:00:00+00:00", "RIFFc", store->encrypt_payload("half").value(), "{}");
  ASSERT_TRUE(store->write_atomic(store->history_dir() / "encryption_config.json", "{}"));
  EXPECT_TRUE(store->encryption_status().value().pending_migration);

  auto report = store->encrypt_existing_entries().value();
  EXPECT_TRUE(report.complete());
  EXPECT_EQ(report.entries_migrated, 3u);
  for (const auto& e : {a, b, c}) {
    auto row = store->db().value()->entry(e.entry_id).value().value();
    EXPECT_TRUE(row.encrypted);
    for (const auto& path : {e.audio_path, e.transcript_path, e.meta_path}) {
      auto bytes = read(path);
      ASSERT_TRUE(is_encrypted_payload(bytes)) << path;
      auto opened = vault->decrypt_bytes(bytes).value();
      EXPECT_FALSE(is_encrypted_payload(opened)) << "wrapped twice: " << path;
    }
    EXPECT_EQ(row.transcript_size_bytes, static_cast<std::int64_t>(read(e.transcript_path).size()));
  }
  EXPECT_EQ(vault->decrypt_bytes(read("transcripts/2025-01-01/c.txt")).value(), "half");
  EXPECT_EQ(vault->decrypt_bytes(read(*a.rewrite_path)).value(), "rewritten");
  EXPECT_EQ(vault->decrypt_bytes(read(b.transcript_path)).value(), "bye");
  EXPECT_FALSE(fs::exists(store->history_dir() / "encryption_config.json"));
  EXPECT_FALSE(store->encryption_status().value().pending_migration);

  // Running again changes nothing.
  const std::string before = read(a.audio_path);
  ASSERT_TRUE(store->encrypt_existing_entries().value().complete());
  EXPECT_EQ(read(a.audio_path), before);
}

TEST_F(HistoryStoreTest, TwoMigrationsAtOnceWrapEachFileOnce) {
  std::vector<history_types::HistoryEntry> entries;
  for (int i = 0; i < 30; ++i) {
    char ts[64];
    std::snprintf(ts, sizeof ts, "2025-01-01T00:%02d:00+00:00", i);
    entries.push_back(add_entry("e" + std::to_string(i), ts, "RIFF" + std::to_string(i), "text", "{}"));
  }
  std::latch start(2);
  std::array<MigrationReport, 2> reports;
  {
    std::array<std::jthread, 2> runs;
    for (std::size_t t = 0; t < 2; ++t)
      runs[t] = std::jthread([&, t] {
        start.arrive_and_wait();
        reports[t] = store->encrypt_existing_entries().value();
      });
  }
  EXPECT_EQ(reports[0].entries_migrated + reports[1].entries_migrated, entries.size());
  for (const auto& e : entries) {
    auto opened = vault->decrypt_bytes(read(e.audio_path)).value();
    EXPECT_FALSE(is_encrypted_payload(opened)) << e.entry_id;
  }
}

TEST_F(HistoryStoreTest, MissingFileDoesNotStopTheOthers) {
  auto a = add_entry("a", "2025-01-01T00:00:00+00:00", "RIFFa", "one", "{}");
  auto b = add_entry("b", "2025-01-02T00:00:00+00:00", "RIFFb", "two", "{}");
  ASSERT_TRUE(store->write_atomic(store->history_dir() / "encryption_config.json", "{}"));
  fs::remove(store->resolve(a.audio_path));
  auto report = store->encrypt_existing_entries().value();
  EXPECT_FALSE(report.complete());
  EXPECT_EQ(report.failed_entries, std::vector<std::string>{"a"});
  EXPECT_TRUE(is_encrypted_payload(read(b.transcript_path)));
  EXPECT_EQ(read(a.transcript_path), "one");  // untouched, tried again next run
  EXPECT_FALSE(store->db().value()->entry("a").value()->encrypted);
  EXPECT_TRUE(fs::exists(store->history_dir() / "encryption_config.json"));
  EXPECT_TRUE(store->encryption_status().value().pending_migration);
}

TEST_F(HistoryStoreTest, StatusAndLockedMigration) {
  EXPECT_EQ(store->encryption_status().value(), (security::EncryptionStatus{true, false, false}));
  ASSERT_TRUE(vault->seal());
  EXPECT_EQ(store->encryption_status().value(), (security::EncryptionStatus{true, true, false}));
  auto report = store->encrypt_existing_entries().value();
  EXPECT_EQ(report.entries_migrated, 0u);
  ASSERT_TRUE(vault->reset());
  EXPECT_EQ(store->encryption_status().value(), (security::EncryptionStatus{false, false, false}));
}

TEST_F(HistoryStoreTest, NoteOutputMustBeAnEnvelopeOfUtf8) {
  ASSERT_TRUE(store->write_atomic(store->history_dir() / "professional-notes/n1.md",
                                  store->encrypt_payload("# Notes").value()));
  ASSERT_TRUE(store->write_atomic(store->history_dir() / "professional-notes/n2.md",
                                  store->encrypt_payload("\xff\xfe").value()));
  EXPECT_EQ(store->read_note_output({"n", "e", std::nullopt}).value(), std::nullopt);
  EXPECT_EQ(store->read_note_output({"n", "e", "professional-notes/n1.md"}).value(), "# Notes");
  EXPECT_TRUE(store->read_note_output({"n", "e", "professional-notes/n2.md"})
                  .error()
                  .message.starts_with("Professional note decoding failed: "));
}

TEST_F(HistoryStoreTest, LockTakesTheDatabaseOutOfService) {
  auto database = store->db().value();
  auto retired = store->close_database();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(store->closing_databases(), 1u);
  EXPECT_EQ(store->retention().db().error().message, "History database unavailable while locked");
  store->close_retired_database(retired[0]);
  EXPECT_EQ(store->closing_databases(), 0u);
  EXPECT_TRUE(database->closed());
}

}  // namespace
}  // namespace tivro::history
