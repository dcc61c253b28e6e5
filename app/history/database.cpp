#include "app/history/database.h"

#include <cstring>
#include <fstream>

#include "app/history/records_schema_setup.h"

namespace tivro::history {

using core::records::RecordError;
using core::records::SqlParams;
using core::records::SqlValue;
using history_types::HistoryEntry;

namespace {

constexpr const char* kHistorySchema = R"sql(
CREATE TABLE IF NOT EXISTS history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entry_id TEXT NOT NULL UNIQUE,
  timestamp TEXT NOT NULL,
  audio_path TEXT NOT NULL,
  transcript_path TEXT NOT NULL,
  meta_path TEXT NOT NULL,
  audio_size_bytes INTEGER NOT NULL DEFAULT 0,
  transcript_size_bytes INTEGER NOT NULL DEFAULT 0,
  meta_size_bytes INTEGER NOT NULL DEFAULT 0,
  rewrite_size_bytes INTEGER NOT NULL DEFAULT 0,
  audio_hash TEXT NOT NULL UNIQUE,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  quality_tier TEXT,
  model_used TEXT NOT NULL DEFAULT '',
  profile TEXT NOT NULL DEFAULT '',
  bundle_id TEXT,
  app_icon TEXT,
  app_context TEXT,
  transcript_preview TEXT NOT NULL DEFAULT '',
  transcript_search_text TEXT,
  timestamp_data TEXT,
  has_timestamps INTEGER NOT NULL DEFAULT 0,
  encrypted INTEGER NOT NULL DEFAULT 0,
  rewrite_path TEXT,
  rewrite_preview TEXT,
  rewrite_search_text TEXT,
  rewrite_mode TEXT,
  rewrite_updated_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_history_timestamp ON history(timestamp);
CREATE TABLE IF NOT EXISTS professional_notes (
  id TEXT PRIMARY KEY,
  history_entry_id TEXT NOT NULL,
  item_kind TEXT NOT NULL DEFAULT 'note',
  output_path TEXT,
  updated_at TEXT NOT NULL DEFAULT ''
);
)sql";

HistoryError err(const RecordError& e) {
  return HistoryError{HistoryErrorKind::Database, e.display()};
}

}  // namespace

const char* const kEntryColumns =
    "id, entry_id, timestamp, audio_path, transcript_path, meta_path, audio_size_bytes, "
    "transcript_size_bytes, "
    "meta_size_bytes, rewrite_size_bytes, audio_hash, duration_ms, quality_tier, model_used, profile, "
    "bundle_id, "
    "app_context, transcript_preview, timestamp_data, has_timestamps, encrypted, rewrite_path, "
    "rewrite_preview, "
    "rewrite_mode, rewrite_updated_at";

std::expected<HistoryEntry, RecordError> row_to_entry(core::records::SqlRow row) {
  core::records::RowReader r(std::move(row));
  HistoryEntry e;
  e.id = TIVRO_TRY(r.opt_int());
  e.entry_id = TIVRO_TRY(r.text());
  e.timestamp = TIVRO_TRY(r.text());
  e.audio_path = TIVRO_TRY(r.text());
  e.transcript_path = TIVRO_TRY(r.text());
  e.meta_path = TIVRO_TRY(r.text());
  e.audio_size_bytes = TIVRO_TRY(r.int64());
  e.transcript_size_bytes = TIVRO_TRY(r.int64());
  e.meta_size_bytes = TIVRO_TRY(r.int64());
  e.rewrite_size_bytes = TIVRO_TRY(r.int64());
  e.audio_hash = TIVRO_TRY(r.text());
  e.duration_ms = TIVRO_TRY(r.int64());
  e.quality_tier = TIVRO_TRY(r.opt_text());
  e.model_used = TIVRO_TRY(r.text());
  e.profile = TIVRO_TRY(r.text());
  e.bundle_id = TIVRO_TRY(r.opt_text());
  e.app_context = TIVRO_TRY(r.opt_text());
  e.transcript_preview = TIVRO_TRY(r.text());
  e.timestamp_data = TIVRO_TRY(r.opt_text());
  e.has_timestamps = TIVRO_TRY(r.flag());
  e.encrypted = TIVRO_TRY(r.flag());
  e.rewrite_path = TIVRO_TRY(r.opt_text());
  e.rewrite_preview = TIVRO_TRY(r.opt_text());
  e.rewrite_mode = TIVRO_TRY(r.opt_text());
  e.rewrite_updated_at = TIVRO_TRY(r.opt_text());
  return e;
}

std::expected<std::shared_ptr<Database>, HistoryError> Database::open(
    const std::filesystem::path& path, std::string account_id,
    const ::tivro::security::vault::SecretKey& key) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto conn = core::records::Connection::open(path, key.view());
  if (!conn) return std::unexpected(err(conn.error()));
  if (auto schema = (*conn)->exec("PRAGMA secure_delete = ON"); !schema)
    return std::unexpected(err(schema.error()));
  if (auto schema = (*conn)->exec(kHistorySchema); !schema) return std::unexpected(err(schema.error()));
  if (auto records = setup_records_schema(**conn); !records) return std::unexpected(err(records.error()));
  return std::shared_ptr<Database>(new Database(path, std::move(account_id), std::move(*conn)));
}

std::expected<void, HistoryError> Database::insert_entry(const HistoryEntry& e) {
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(HistoryError{HistoryErrorKind::Locked, "database is closed"});
  core::records::ConnectionExecutor ex(*conn_);
  auto r = ex.execute(
      "INSERT INTO history (entry_id, timestamp, audio_path, transcript_path, meta_path, audio_size_bytes, "
      "transcript_size_bytes, meta_size_bytes, rewrite_size_bytes, audio_hash, duration_ms, quality_tier, "
      "model_used, profile, bundle_id, app_icon, app_context, transcript_preview, transcript_search_text, "
      "timestamp_data, has_timestamps, encrypted, rewrite_path, rewrite_preview, rewrite_search_text, "
      "rewrite_mode, "
      "rewrite_updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?)",
      {e.entry_id,
       e.timestamp,
       e.audio_path,
       e.transcript_path,
       e.meta_path,
       e.audio_size_bytes,
       e.transcript_size_bytes,
       e.meta_size_bytes,
       e.rewrite_size_bytes,
       e.audio_hash,
       e.duration_ms,
       e.quality_tier,
       e.model_used,
       e.profile,
       e.bundle_id,
       e.app_icon,
       e.app_context,
       e.transcript_preview,
       e.transcript_search_text,
       e.timestamp_data,
       e.has_timestamps,
       e.encrypted,
       e.rewrite_path,
       e.rewrite_preview,
       e.rewrite_search_text,
       e.rewrite_mode,
       e.rewrite_updated_at});
  if (!r) return std::unexpected(err(r.error()));
  return {};
}

std::expected<std::vector<HistoryEntry>, HistoryError> Database::select_entries(const std::string& tail,
                                                                                const SqlParams& params) {
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(HistoryError{HistoryErrorKind::Locked, "database is closed"});
  core::records::ConnectionExecutor ex(*conn_);
  std::string sql = "SELECT ";
  sql.append(kEntryColumns).append(" FROM history ").append(tail);
  auto rows = ex.query(sql, params);
  if (!rows) return std::unexpected(err(rows.error()));
  std::vector<HistoryEntry> out;
  for (auto& row : *rows) {
    auto e = row_to_entry(std::move(row));
    if (!e) return std::unexpected(err(e.error()));
    out.push_back(std::move(*e));
  }
  return out;
}

std::expected<std::vector<HistoryEntry>, HistoryError> Database::entries_by_encryption(bool encrypted) {
  return select_entries("WHERE encrypted = ? ORDER BY timestamp ASC", {encrypted});
}

std::expected<std::vector<HistoryEntry>, HistoryError> Database::entries_missing_sizes(std::int64_t limit) {
  return select_entries(
      "WHERE audio_size_bytes = 0 OR transcript_size_bytes = 0 OR meta_size_bytes = 0 OR (rewrite_path IS "
      "NOT NULL "
      "AND rewrite_path != '' AND rewrite_size_bytes = 0) ORDER BY timestamp ASC LIMIT ?",
      {limit});
}

std::expected<std::vector<HistoryEntry>, HistoryError> Database::entries_older_than(const std::string& cutoff,
                                                                                    std::int64_t limit) {
  return select_entries("WHERE timestamp < ? ORDER BY timestamp ASC LIMIT ?", {cutoff, limit});
}

std::expected<std::vector<HistoryEntry>, HistoryError> Database::oldest_entries(std::int64_t limit) {
  return select_entries("ORDER BY timestamp ASC LIMIT ?", {limit});
}

std::expected<std::optional<HistoryEntry>, HistoryError> Database::entry(const std::string& entry_id) {
  auto rows = TIVRO_TRY(select_entries("WHERE entry_id = ?", {entry_id}));
  if (rows.empty()) return std::optional<HistoryEntry>{};
  return std::optional<HistoryEntry>{std::move(rows.front())};
}

std::expected<void, HistoryError> Database::update_entry_sizes(const std::string& entry_id,
                                                               std::int64_t audio, std::int64_t transcript,
                                                               std::int64_t meta, std::int64_t rewrite) {
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(HistoryError{HistoryErrorKind::Locked, "database is closed"});
  core::records::ConnectionExecutor ex(*conn_);
  auto r = ex.execute(
      "UPDATE history SET audio_size_bytes = ?, transcript_size_bytes = ?, meta_size_bytes = ?, "
      "rewrite_size_bytes = ? WHERE entry_id = ?",
      {audio, transcript, meta, rewrite, entry_id});
  if (!r) return std::unexpected(err(r.error()));
  return {};
}

std::expected<void, HistoryError> Database::set_encrypted(const std::string& entry_id, bool encrypted) {
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(HistoryError{HistoryErrorKind::Locked, "database is closed"});
  core::records::ConnectionExecutor ex(*conn_);
  auto r = ex.execute("UPDATE history SET encrypted = ? WHERE entry_id = ?", {encrypted, entry_id});
  if (!r) return std::unexpected(err(r.error()));
  return {};
}

std::expected<std::int64_t, HistoryError> Database::count_plain_entries() {
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(HistoryError{HistoryErrorKind::Locked, "database is closed"});
  core::records::ConnectionExecutor ex(*conn_);
  auto rows = ex.query("SELECT COUNT(*) as count FROM history WHERE encrypted = 0", {});
  if (!rows) return std::unexpected(err(rows.error()));
  core::records::RowReader r((*rows)[0]);
  auto n = r.int64();
  if (!n) return std::unexpected(err(n.error()));
  return *n;
}

std::expected<history_types::StorageStats, HistoryError> Database::stats() {
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(HistoryError{HistoryErrorKind::Locked, "database is closed"});
  core::records::ConnectionExecutor ex(*conn_);
  auto rows = ex.query(
      "SELECT COUNT(*), COALESCE(SUM(audio_size_bytes), 0) + COALESCE(SUM(transcript_size_bytes), 0) + "
      "COALESCE(SUM(meta_size_bytes), 0) + COALESCE(SUM(rewrite_size_bytes), 0) FROM history",
      {});
  if (!rows) return std::unexpected(err(rows.error()));
  core::records::RowReader r((*rows)[0]);
  history_types::StorageStats s;
  auto n = r.int64();
  auto total = r.int64();
  if (!n || !total) return std::unexpected(err(!n ? n.error() : total.error()));
  s.total_entries = *n;
  s.total_bytes = *total;
  return s;
}

std::expected<bool, HistoryError> Database::delete_entry(const HistoryEntry& entry) {
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(HistoryError{HistoryErrorKind::Locked, "database is closed"});
  core::records::ConnectionExecutor ex(*conn_);
  if (auto begin = conn_->exec("BEGIN IMMEDIATE"); !begin) return std::unexpected(err(begin.error()));
  auto notes = ex.execute("DELETE FROM professional_notes WHERE history_entry_id = ?", {entry.entry_id});
  auto rows = notes ? ex.execute("DELETE FROM history WHERE entry_id = ?", {entry.entry_id}) : notes;
  if (!rows) {
    // The statement's failure is what the caller is told; a failed rollback ends with the connection.
    static_cast<void>(conn_->exec("ROLLBACK"));
    return std::unexpected(err(rows.error()));
  }
  if (auto commit = conn_->exec("COMMIT"); !commit) {
    static_cast<void>(conn_->exec("ROLLBACK"));  // as above: the commit's failure is reported
    return std::unexpected(err(commit.error()));
  }
  return *rows > 0;
}

std::expected<std::vector<history_types::ProfessionalNoteEntry>, HistoryError> Database::notes_for_entry(
    const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(HistoryError{HistoryErrorKind::Locked, "database is closed"});
  core::records::ConnectionExecutor ex(*conn_);
  auto rows = ex.query(
      "SELECT id, history_entry_id, output_path FROM professional_notes WHERE history_entry_id = ? AND "
      "item_kind = "
      "'note' ORDER BY updated_at DESC",
      {id});
  if (!rows) return std::unexpected(err(rows.error()));
  std::vector<history_types::ProfessionalNoteEntry> out;
  for (auto& row : *rows) {
    core::records::RowReader r(std::move(row));
    auto note_id = r.text();
    auto entry_id = r.text();
    auto path = r.opt_text();
    if (!note_id || !entry_id || !path)
      return std::unexpected(HistoryError{HistoryErrorKind::Database, "bad professional note row"});
    out.push_back({*note_id, *entry_id, *path});
  }
  return out;
}

std::expected<void, HistoryError> Database::insert_note(const history_types::ProfessionalNoteEntry& note) {
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(HistoryError{HistoryErrorKind::Locked, "database is closed"});
  core::records::ConnectionExecutor ex(*conn_);
  auto r = ex.execute("INSERT INTO professional_notes (id, history_entry_id, output_path) VALUES (?, ?, ?)",
                      {note.id, note.history_entry_id, note.output_path});
  if (!r) return std::unexpected(err(r.error()));
  return {};
}

std::expected<void, RecordError> Database::with_records_write(
    const std::function<std::expected<void, RecordError>(core::records::SqlExecutor&)>& work) {
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(RecordError::unsupported("records unavailable"));
  TIVRO_TRY_VOID(conn_->exec("BEGIN IMMEDIATE"));
  core::records::ConnectionExecutor ex(*conn_);
  auto result = work(ex);
  if (!result) {
    static_cast<void>(conn_->exec("ROLLBACK"));  // the work's failure is what the caller is told
    return result;
  }
  if (auto commit = conn_->exec("COMMIT"); !commit) {
    static_cast<void>(conn_->exec("ROLLBACK"));  // as above: the commit's failure is reported
    return commit;
  }
  return {};
}

void Database::close() {
  std::lock_guard lock(mutex_);
  conn_.reset();
}

bool Database::closed() const {
  std::lock_guard lock(mutex_);
  return conn_ == nullptr;
}

std::expected<bool, HistoryError> is_plaintext_database(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(HistoryError{HistoryErrorKind::Io, "Failed to open " + path.string()});
  char header[16] = {};
  in.read(header, sizeof header);
  return in.gcount() == 16 && std::memcmp(header, "SQLite format 3\0", 16) == 0;
}

}  // namespace tivro::history
