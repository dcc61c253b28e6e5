#pragma once
// The history store of one account: its folder, its encrypted database and its vault. This part
// covers protecting entry files (atomic writes, envelope encryption, the migration of older entries)
// and the lock state.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/base/history_types.h"
#include "app/history/database.h"
#include "app/history/error.h"
#include "app/history/retention.h"
#include "app/history/security.h"
#include "app/security/vault/key_manager.h"
#include "core/atomic_file.h"
#include "core/expected.h"

namespace tivro::history {

inline constexpr const char* kLockedMessage = "Unable to open history because it is locked.";

// What one migration run did. Entries that failed keep their old state and are tried again next run.
struct MigrationReport {
  bool already_running = false;  // another run was under way; this call did nothing
  std::size_t entries_migrated = 0;
  std::vector<std::string> failed_entries;
  bool complete() const { return !already_running && failed_entries.empty(); }
};

class HistoryStore {
 public:
  HistoryStore(std::filesystem::path history_dir, std::string account_id,
               std::shared_ptr<::tivro::security::vault::VaultKeyManager> vault);

  const std::filesystem::path& history_dir() const { return history_dir_; }
  std::filesystem::path data_root() const { return history_dir_.parent_path(); }
  const std::filesystem::path& database_path() const { return database_path_; }
  ::tivro::security::vault::VaultKeyManager& vault() const { return *vault_; }
  RetentionManager& retention() { return *retention_; }

  // The database, opened with the vault's master key on first use.
  [[nodiscard]] std::expected<std::shared_ptr<Database>, HistoryError> db();
  // Takes the open database out of service (history is being locked); the caller closes it.
  std::vector<std::shared_ptr<Database>> close_database();
  // Closes a handle taken out of service, one at a time per store.
  void close_retired_database(const std::shared_ptr<Database>& database);
  std::size_t closing_databases() const;

  [[nodiscard]] std::expected<void, core::IoError> write_atomic(const std::filesystem::path& target,
                                                                std::string_view bytes) const;
  [[nodiscard]] std::expected<std::string, HistoryError> encrypt_payload(std::string_view bytes) const;
  // Vault envelope first, then the older cipher for entries marked encrypted, else plain.
  [[nodiscard]] std::expected<std::string, HistoryError> decrypt_entry_payload(
      const history_types::HistoryEntry& entry, std::string_view bytes) const;
  [[nodiscard]] std::expected<void, HistoryError> ensure_unlocked(
      const history_types::HistoryEntry& entry) const;
  [[nodiscard]] std::expected<security::EncryptionStatus, HistoryError> encryption_status();
  [[nodiscard]] std::expected<MigrationReport, HistoryError> encrypt_existing_entries();
  [[nodiscard]] std::expected<std::optional<std::string>, HistoryError> read_note_output(
      const history_types::ProfessionalNoteEntry& note) const;
  history_types::RetentionPolicy retention_policy() const { return retention_->policy(); }

  // Entry paths are kept relative to the history folder; absolute paths are used as they are.
  std::filesystem::path resolve(const std::string& stored_path) const;

 private:
  // Re-encrypts one entry's files into vault envelopes; files already enveloped are left alone.
  [[nodiscard]] std::expected<void, HistoryError> migrate_entry(const history_types::HistoryEntry& entry,
                                                                Database& database);

  std::filesystem::path history_dir_;
  std::filesystem::path database_path_;
  std::string account_id_;
  std::shared_ptr<::tivro::security::vault::VaultKeyManager> vault_;
  std::shared_ptr<RetentionManager> retention_;

  mutable std::shared_mutex database_mutex_;
  std::shared_ptr<Database> database_;

  std::atomic<bool> encryption_in_progress_{false};
  mutable std::mutex closing_mutex_;
  std::vector<std::shared_ptr<Database>> closing_;
  std::mutex close_lock_;
};

// Trimmed of white space, at least 12 characters.
[[nodiscard]] std::expected<void, HistoryError> validate_passphrase(std::string_view passphrase);

}  // namespace tivro::history
