#include "app/history/store.h"

#include <algorithm>
#include <type_traits>

#include "app/history/atomic_file.h"
#include "app/history/encryption.h"
#include "app/security/vault/config.h"
#include "app/security/vault/envelope.h"
#include "core/log.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace tivro::history {

using history_types::HistoryEntry;

namespace {
TIVRO_DEFINE_LOGGER("tivro::history::store");

HistoryError io(const core::IoError& e) {
  return HistoryError{HistoryErrorKind::Io, e.message};
}

// A vault failure as history reports it: locked stays locked, anything else is the vault's.
std::unexpected<HistoryError> vault_failed(::tivro::security::vault::VaultError e) {
  using ::tivro::security::vault::VaultErrorKind;
  return std::unexpected(core::rekind(
      e.kind == VaultErrorKind::Locked ? HistoryErrorKind::Locked : HistoryErrorKind::Vault, std::move(e)));
}

template <class T>
std::expected<T, HistoryError> from_vault(std::expected<T, ::tivro::security::vault::VaultError> result) {
  if (!result) return vault_failed(std::move(result).error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Entries sealed before the vault existed open with the cipher of the vault's legacy key.
std::expected<encryption::LegacyHistoryCipher, HistoryError> legacy_cipher(
    const ::tivro::security::vault::VaultKeyManager& vault) {
  auto key = vault.legacy_history_key();
  if (!key) return vault_failed(key.error());
  return encryption::LegacyHistoryCipher::create(*key);
}
}  // namespace

HistoryStore::HistoryStore(fs::path history_dir, std::string account_id,
                           std::shared_ptr<::tivro::security::vault::VaultKeyManager> vault)
    : history_dir_(std::move(history_dir)),
      database_path_(history_dir_ / "history.db"),
      account_id_(std::move(account_id)),
      vault_(std::move(vault)),
      retention_(std::make_shared<RetentionManager>(history_dir_)) {}

fs::path HistoryStore::resolve(const std::string& stored) const {
  fs::path p(stored);
  return p.is_absolute() ? p : history_dir_ / p;
}

std::expected<std::shared_ptr<Database>, HistoryError> HistoryStore::db() {
  {
    std::shared_lock lock(database_mutex_);
    if (database_) return database_;
  }
  std::unique_lock lock(database_mutex_);
  if (database_) return database_;
  auto key = vault_->master_key_bytes();
  if (!key) return vault_failed(key.error());
  auto opened = Database::open(database_path_, account_id_, *key);
  if (!opened) return std::unexpected(opened.error());
  database_ = *opened;
  retention_->set_db(database_);
  return database_;
}

std::vector<std::shared_ptr<Database>> HistoryStore::close_database() {
  std::vector<std::shared_ptr<Database>> out;
  {
    std::unique_lock lock(database_mutex_);
    if (database_) out.push_back(std::move(database_));
    database_.reset();
  }
  retention_->clear_db();
  std::lock_guard lock(closing_mutex_);
  closing_.insert(closing_.end(), out.begin(), out.end());
  return out;
}

void HistoryStore::close_retired_database(const std::shared_ptr<Database>& database) {
  std::lock_guard close(close_lock_);
  database->close();
  std::lock_guard lock(closing_mutex_);
  std::erase(closing_, database);
}

std::size_t HistoryStore::closing_databases() const {
  std::lock_guard lock(closing_mutex_);
  return closing_.size();
}

std::expected<void, core::IoError> HistoryStore::write_atomic(const fs::path& target,
                                                              std::string_view bytes) const {
  return history::write_atomic(target, bytes);
}

std::expected<std::string, HistoryError> HistoryStore::encrypt_payload(std::string_view bytes) const {
  return from_vault(vault_->encrypt_bytes(bytes));
}

std::expected<std::string, HistoryError> HistoryStore::decrypt_entry_payload(const HistoryEntry& entry,
                                                                             std::string_view bytes) const {
  if (::tivro::security::vault::is_encrypted_payload(bytes)) return from_vault(vault_->decrypt_bytes(bytes));
  if (entry.encrypted) {
    auto cipher = legacy_cipher(*vault_);
    if (!cipher) return std::unexpected(cipher.error());
    return cipher->decrypt(bytes);
  }
  return std::string(bytes);
}

std::expected<void, HistoryError> HistoryStore::ensure_unlocked(const HistoryEntry& entry) const {
  if (entry.encrypted && !vault_->is_unlocked()) return core::fail(HistoryErrorKind::Locked, kLockedMessage);
  return {};
}

std::expected<void, HistoryError> validate_passphrase(std::string_view passphrase) {
  return from_vault(::tivro::security::vault::validate_passphrase(passphrase));
}

std::expected<security::EncryptionStatus, HistoryError> HistoryStore::encryption_status() {
  if (!vault_->is_configured()) return security::EncryptionStatus{false, false, false};
  if (!vault_->is_unlocked()) return security::EncryptionStatus{true, true, false};
  if (encryption_in_progress_.load()) return security::EncryptionStatus{true, false, true};
  std::shared_ptr<Database> open;
  {
    std::shared_lock lock(database_mutex_);
    open = database_;
  }
  if (open) {
    auto plain = open->count_plain_entries();
    if (!plain) return std::unexpected(plain.error());
    return security::EncryptionStatus{true, false, *plain >= 1};
  }
  std::error_code ec;
  if (!fs::exists(database_path_, ec)) return security::EncryptionStatus{true, false, false};
  auto plaintext = is_plaintext_database(database_path_);
  if (!plaintext) return std::unexpected(plaintext.error());
  return security::EncryptionStatus{true, false, *plaintext};
}

std::expected<void, HistoryError> HistoryStore::migrate_entry(const HistoryEntry& entry, Database& database) {
  std::vector<std::string> paths = {entry.audio_path, entry.transcript_path, entry.meta_path};
  if (entry.rewrite_path && !entry.rewrite_path->empty()) paths.push_back(*entry.rewrite_path);
  // Read everything and prepare every envelope before writing, so a failure leaves the entry as it was.
  std::vector<std::pair<fs::path, std::string>> writes;
  std::optional<encryption::LegacyHistoryCipher> legacy;
  for (const auto& stored : paths) {
    const fs::path path = resolve(stored);
    auto bytes = core::read_file(path);
    if (!bytes) return std::unexpected(io(bytes.error()));
    // Decided per file: a file already in an envelope is never wrapped a second time.
    if (::tivro::security::vault::is_encrypted_payload(*bytes)) continue;
    std::string plain;
    if (entry.encrypted) {
      if (!legacy) {
        auto cipher = legacy_cipher(*vault_);
        if (!cipher) return std::unexpected(cipher.error());
        legacy = std::move(*cipher);
      }
      auto opened = legacy->decrypt(*bytes);
      if (!opened) return std::unexpected(opened.error());
      plain = std::move(*opened);
    } else {
      plain = std::move(*bytes);
    }
    auto sealed = encrypt_payload(plain);
    ::tivro::security::vault::wipe(plain);
    if (!sealed) return std::unexpected(sealed.error());
    writes.emplace_back(path, std::move(*sealed));
  }
  for (const auto& [path, bytes] : writes)
    if (auto written = write_atomic(path, bytes); !written) return std::unexpected(io(written.error()));
  const auto size = [&](const std::string& p) { return file_size_or_zero(resolve(p)); };
  auto sized = database.update_entry_sizes(
      entry.entry_id, size(entry.audio_path), size(entry.transcript_path), size(entry.meta_path),
      entry.rewrite_path && !entry.rewrite_path->empty() ? size(*entry.rewrite_path) : 0);
  if (!sized) return std::unexpected(sized.error());
  if (!entry.encrypted) {
    auto marked = database.set_encrypted(entry.entry_id, true);
    if (!marked) return std::unexpected(marked.error());
  }
  return {};
}

std::expected<MigrationReport, HistoryError> HistoryStore::encrypt_existing_entries() {
  MigrationReport report;
  if (!vault_->is_unlocked()) return report;
  // One run at a time: a second run working from a stale list would wrap files twice.
  bool expected = false;
  if (!encryption_in_progress_.compare_exchange_strong(expected, true)) {
    report.already_running = true;
    return report;
  }
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{encryption_in_progress_};

  auto database = TIVRO_TRY(db());
  std::vector<std::string> done_in_phase_one;
  for (bool phase_encrypted : {false, true}) {
    auto entries = database->entries_by_encryption(phase_encrypted);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
      if (phase_encrypted && std::ranges::find(done_in_phase_one, entry.entry_id) != done_in_phase_one.end())
        continue;
      if (auto done = migrate_entry(entry, *database); !done) {
        // One unreadable entry must not keep every later entry unencrypted.
        logger()->warn("Could not encrypt history entry {}: {}", entry.entry_id, done.error().message);
        report.failed_entries.push_back(entry.entry_id);
        continue;
      }
      ++report.entries_migrated;
      if (!phase_encrypted) done_in_phase_one.push_back(entry.entry_id);
    }
  }
  if (report.failed_entries.empty()) {
    std::error_code ec;
    fs::remove(history_dir_ / "encryption_config.json", ec);
  }
  return report;
}

std::expected<std::optional<std::string>, HistoryError> HistoryStore::read_note_output(
    const history_types::ProfessionalNoteEntry& note) const {
  if (!note.output_path) return std::optional<std::string>{};
  auto bytes = core::read_file(resolve(*note.output_path));
  if (!bytes) return std::unexpected(io(bytes.error()));
  auto plain = vault_->decrypt_bytes(*bytes);
  if (!plain) return vault_failed(plain.error());
  // Valid UTF-8 only.
  if (const auto bad = core::first_invalid_utf8(*plain); bad != std::string::npos)
    return core::fail(
        HistoryErrorKind::Corrupt,
        "Professional note decoding failed: invalid utf-8 sequence at byte " + std::to_string(bad));
  return std::optional<std::string>{std::move(*plain)};
}

}  // namespace tivro::history
