#pragma once
// The encrypted history database of one account: the `history` rows of the entries, their
// professional notes and the records tables. Keyed with the vault's master key in raw form.
//
// This is the part of the database the vault, encryption migration and retention code need; search,
// backup and rebuild live with their own modules.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/history_types.h"
#include "app/history/error.h"
#include "app/security/vault/secret_key.h"
#include "core/expected.h"
#include "core/records/sqlcipher.h"

namespace tivro::history {

class Database {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<Database>, HistoryError> open(
      const std::filesystem::path& path, std::string account_id,
      const ::tivro::security::vault::SecretKey& key);

  const std::filesystem::path& path() const { return path_; }
  const std::string& account_id() const { return account_id_; }

  [[nodiscard]] std::expected<void, HistoryError> insert_entry(const history_types::HistoryEntry& entry);
  [[nodiscard]] std::expected<std::vector<history_types::HistoryEntry>, HistoryError> entries_by_encryption(
      bool encrypted);
  [[nodiscard]] std::expected<void, HistoryError> update_entry_sizes(const std::string& entry_id,
                                                                     std::int64_t audio,
                                                                     std::int64_t transcript,
                                                                     std::int64_t meta, std::int64_t rewrite);
  [[nodiscard]] std::expected<void, HistoryError> set_encrypted(const std::string& entry_id, bool encrypted);
  [[nodiscard]] std::expected<std::int64_t, HistoryError> count_plain_entries();
  [[nodiscard]] std::expected<history_types::StorageStats, HistoryError> stats();
  [[nodiscard]] std::expected<std::vector<history_types::HistoryEntry>, HistoryError> entries_missing_sizes(
      std::int64_t limit);
  [[nodiscard]] std::expected<std::vector<history_types::HistoryEntry>, HistoryError> entries_older_than(
      const std::string& cutoff, std::int64_t limit);
  [[nodiscard]] std::expected<std::vector<history_types::HistoryEntry>, HistoryError> oldest_entries(
      std::int64_t limit);
  // Deletes the entry's professional notes and its row in one transaction; whether the row existed.
  [[nodiscard]] std::expected<bool, HistoryError> delete_entry(const history_types::HistoryEntry& entry);
  [[nodiscard]] std::expected<std::vector<history_types::ProfessionalNoteEntry>, HistoryError>
  notes_for_entry(const std::string& id);
  [[nodiscard]] std::expected<void, HistoryError> insert_note(
      const history_types::ProfessionalNoteEntry& note);
  // No migration backups are made by this database yet, so there is nothing to retire.
  [[nodiscard]] std::expected<void, HistoryError> retire_migration_backup() { return {}; }
  [[nodiscard]] std::expected<std::optional<history_types::HistoryEntry>, HistoryError> entry(
      const std::string& entry_id);

  // Runs `work` in one write transaction on the records tables; rolled back when it fails.
  [[nodiscard]] std::expected<void, core::records::RecordError> with_records_write(
      const std::function<std::expected<void, core::records::RecordError>(core::records::SqlExecutor&)>&
          work);

  void close();
  bool closed() const;

 private:
  Database(std::filesystem::path path, std::string account_id,
           std::unique_ptr<core::records::Connection> conn)
      : path_(std::move(path)), account_id_(std::move(account_id)), conn_(std::move(conn)) {}
  [[nodiscard]] std::expected<std::vector<history_types::HistoryEntry>, HistoryError> select_entries(
      const std::string& tail, const core::records::SqlParams& p);

  std::filesystem::path path_;
  std::string account_id_;
  mutable std::mutex mutex_;
  std::unique_ptr<core::records::Connection> conn_;
};

// Whether `history.db` is still an unencrypted SQLite file.
[[nodiscard]] std::expected<bool, HistoryError> is_plaintext_database(const std::filesystem::path& path);

// The selected columns of the entry queries, in row_to_entry's order.
extern const char* const kEntryColumns;
[[nodiscard]] std::expected<history_types::HistoryEntry, core::records::RecordError> row_to_entry(
    core::records::SqlRow row);

}  // namespace tivro::history
