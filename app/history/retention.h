#pragma once
// The user's choice of how long history stays: forever, a number of days, a total size, or until the
// next start. Enforcement deletes whole entries, oldest first (note outputs, files, then rows), in
// batches of 200, and then removes date folders left empty.

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "app/base/history_types.h"
#include "app/history/database.h"
#include "core/clock.h"
#include "core/expected.h"

namespace tivro::history {

inline constexpr const char* kDatabaseUnavailable = "History database unavailable while locked";
inline constexpr std::int64_t kRetentionBatch = 200;

// RFC 3339 in UTC with a "+00:00" offset and only the fractional digits needed; such texts sort in
// time order.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

class RetentionManager {
 public:
  explicit RetentionManager(std::filesystem::path history_dir, core::Clock& clock = core::system_clock());

  history_types::RetentionPolicy policy() const;
  // Waits until running enforcements end.
  void set_policy(history_types::RetentionPolicy policy);

  void set_db(std::shared_ptr<Database> database);
  void clear_db();
  [[nodiscard]] std::expected<std::shared_ptr<Database>, HistoryError> db() const;

  [[nodiscard]] std::expected<void, HistoryError> enforce();

  // audio, transcript, metadata, rewrite; measures and records sizes that are missing.
  [[nodiscard]] std::expected<std::array<std::int64_t, 4>, HistoryError> entry_sizes(
      const history_types::HistoryEntry& entry);
  [[nodiscard]] std::expected<void, HistoryError> remove_note_outputs(
      const history_types::HistoryEntry& entry);
  [[nodiscard]] std::expected<void, HistoryError> prune_empty_dirs();
  void remove_entry_files(const history_types::HistoryEntry& entry) const;
  std::filesystem::path resolve(const std::string& stored_path) const;

 private:
  [[nodiscard]] std::expected<std::size_t, HistoryError> enforce_age(std::int64_t days);
  [[nodiscard]] std::expected<std::size_t, HistoryError> enforce_size(std::int64_t mb);
  [[nodiscard]] std::expected<bool, HistoryError> delete_completely(Database& database,
                                                                    const history_types::HistoryEntry& e);

  std::filesystem::path history_dir_;
  core::Clock& clock_;
  mutable std::shared_mutex policy_mutex_;
  history_types::RetentionPolicy policy_;
  mutable std::shared_mutex db_mutex_;
  std::shared_ptr<Database> db_;
};

std::int64_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace tivro::history
