#include "app/history/retention.h"

#include <limits>
#include <set>

#include "core/log.h"
#include "core/rfc3339.h"

namespace fs = std::filesystem;

namespace tivro::history {

using history_types::HistoryEntry;
using history_types::RetentionType;

namespace {
TIVRO_DEFINE_LOGGER("tivro::history::retention");

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out))
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
  return out;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return out;
}
}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  return core::format_rfc3339_utc(t, core::Rfc3339Fraction::Micros);
}

std::int64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

RetentionManager::RetentionManager(fs::path history_dir, core::Clock& clock)
    : history_dir_(std::move(history_dir)), clock_(clock) {}

history_types::RetentionPolicy RetentionManager::policy() const {
  std::shared_lock lock(policy_mutex_);
  return policy_;
}

void RetentionManager::set_policy(history_types::RetentionPolicy policy) {
  std::unique_lock lock(policy_mutex_);
  policy_ = std::move(policy);
}

void RetentionManager::set_db(std::shared_ptr<Database> database) {
  std::unique_lock lock(db_mutex_);
  db_ = std::move(database);
}

void RetentionManager::clear_db() {
  std::unique_lock lock(db_mutex_);
  db_.reset();
}

std::expected<std::shared_ptr<Database>, HistoryError> RetentionManager::db() const {
  std::shared_lock lock(db_mutex_);
  if (!db_) return core::fail(HistoryErrorKind::Locked, kDatabaseUnavailable);
  return db_;
}

fs::path RetentionManager::resolve(const std::string& stored) const {
  fs::path p(stored);
  return p.is_absolute() ? p : history_dir_ / p;
}

std::expected<void, HistoryError> RetentionManager::enforce() {
  std::shared_lock lock(policy_mutex_);
  const auto& p = policy_;
  // A value below 1 would delete the whole history; it counts as no value.
  if (!p.value || *p.value < 1) return {};
  if (p.policy_type == RetentionType::Days) {
    auto count = TIVRO_TRY(enforce_age(*p.value));
    if (count > 0) logger()->info("Deleted {} entries older than {} days", count, *p.value);
  } else if (p.policy_type == RetentionType::SizeMb) {
    auto count = TIVRO_TRY(enforce_size(*p.value));
    if (count > 0) logger()->info("Deleted {} entries to enforce size limit of {} MB", count, *p.value);
  }
  return {};
}

std::expected<bool, HistoryError> RetentionManager::delete_completely(Database& database,
                                                                      const HistoryEntry& e) {
  TIVRO_TRY_VOID(remove_note_outputs(e));
  remove_entry_files(e);
  auto deleted = database.delete_entry(e);
  if (!deleted) return std::unexpected(deleted.error());
  return *deleted;
}

std::expected<std::size_t, HistoryError> RetentionManager::enforce_age(std::int64_t days) {
  // Beyond ten thousand years no entry can be older than the cutoff.
  if (days > 3'650'000) return std::size_t{0};
  const auto cutoff = rfc3339_utc(clock_.wall_now() - std::chrono::hours(24) * days);
  std::size_t count = 0;
  for (;;) {
    auto database = TIVRO_TRY(db());
    auto batch = database->entries_older_than(cutoff, kRetentionBatch);
    if (!batch) return std::unexpected(batch.error());
    if (batch->empty()) break;
    TIVRO_TRY_VOID(database->retire_migration_backup());
    for (const auto& e : *batch)
      if (TIVRO_TRY(delete_completely(*database, e))) ++count;
  }
  if (count > 0) TIVRO_TRY_VOID(prune_empty_dirs());
  return count;
}

std::expected<std::size_t, HistoryError> RetentionManager::enforce_size(std::int64_t mb) {
  const std::int64_t limit = saturating_mul(mb, 1'048'576);
  auto database = TIVRO_TRY(db());
  auto stats = database->stats();
  if (!stats) return std::unexpected(stats.error());
  std::int64_t total = stats->total_bytes;
  if (stats->total_entries > 0 && total == 0) {
    // Measure entries lacking sizes; one whose files are gone measures 0 again, so an entry is
    // measured at most once per run.
    std::set<std::string> measured;
    for (;;) {
      auto batch = database->entries_missing_sizes(kRetentionBatch);
      if (!batch) return std::unexpected(batch.error());
      bool progressed = false;
      for (const auto& e : *batch) {
        if (!measured.insert(e.entry_id).second) continue;
        progressed = true;
        TIVRO_TRY_VOID(entry_sizes(e));
      }
      if (!progressed) break;
    }
    auto again = database->stats();
    if (!again) return std::unexpected(again.error());
    total = again->total_bytes;
  }
  if (limit >= total) return std::size_t{0};
  std::size_t count = 0;
  while (total > limit) {
    database = TIVRO_TRY(db());
    auto batch = database->oldest_entries(kRetentionBatch);
    if (!batch) return std::unexpected(batch.error());
    if (batch->empty()) break;
    TIVRO_TRY_VOID(database->retire_migration_backup());
    for (const auto& e : *batch) {
      if (total <= limit) break;
      auto sizes = TIVRO_TRY(entry_sizes(e));
      std::int64_t size = 0;
      for (auto s : sizes) size = std::min<std::int64_t>(size + s, std::numeric_limits<std::int64_t>::max());
      if (TIVRO_TRY(delete_completely(*database, e))) {
        total = saturating_sub(total, size);
        ++count;
      }
    }
  }
  if (count > 0) TIVRO_TRY_VOID(prune_empty_dirs());
  return count;
}

std::expected<std::array<std::int64_t, 4>, HistoryError> RetentionManager::entry_sizes(
    const HistoryEntry& e) {
  std::array<std::int64_t, 4> s{e.audio_size_bytes, e.transcript_size_bytes, e.meta_size_bytes,
                                e.rewrite_size_bytes};
  bool changed = false;
  auto measure = [&](std::int64_t& size, const std::string& path) {
    if (size == 0) {
      size = file_size_or_zero(resolve(path));
      changed = true;
    }
  };
  measure(s[0], e.audio_path);
  measure(s[1], e.transcript_path);
  measure(s[2], e.meta_path);
  if (e.rewrite_path && !e.rewrite_path->empty()) {
    measure(s[3], *e.rewrite_path);
  } else if (s[3] != 0) {
    s[3] = 0;
    changed = true;
  }
  if (changed) {
    auto database = TIVRO_TRY(db());
    auto updated = database->update_entry_sizes(e.entry_id, s[0], s[1], s[2], s[3]);
    if (!updated) return std::unexpected(updated.error());
  }
  return s;
}

std::expected<void, HistoryError> RetentionManager::remove_note_outputs(const HistoryEntry& e) {
  auto database = TIVRO_TRY(db());
  auto notes = database->notes_for_entry(e.entry_id);
  if (!notes) return std::unexpected(notes.error());
  for (const auto& note : *notes) {
    if (!note.output_path) continue;
    std::error_code ec;
    fs::remove(resolve(*note.output_path), ec);
  }
  return {};
}

void RetentionManager::remove_entry_files(const HistoryEntry& e) const {
  std::error_code ec;
  fs::remove(resolve(e.audio_path), ec);
  fs::remove(resolve(e.transcript_path), ec);
  fs::remove(resolve(e.meta_path), ec);
  if (e.rewrite_path && !e.rewrite_path->empty()) fs::remove(resolve(*e.rewrite_path), ec);
}

std::expected<void, HistoryError> RetentionManager::prune_empty_dirs() {
  for (const char* name : {"audio", "transcripts", "metadata", "rewrites", "professional-notes"}) {
    const fs::path dir = history_dir_ / name;
    std::error_code ec;
    if (!fs::exists(dir, ec)) continue;
    fs::directory_iterator it(dir, ec);
    if (ec) return core::fail(HistoryErrorKind::Io, "Failed to read " + dir.string() + ": " + ec.message());
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return core::fail(HistoryErrorKind::Io, "Failed to read " + dir.string() + ": " + ec.message());
      std::error_code sub_ec;
      if (!it->is_directory(sub_ec) || it->is_symlink(sub_ec)) continue;
      if (fs::is_empty(it->path(), sub_ec) && !sub_ec) fs::remove(it->path(), sub_ec);
    }
    if (ec) return core::fail(HistoryErrorKind::Io, "Failed to read " + dir.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace tivro::history
