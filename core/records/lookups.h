#pragma once
// Reading records by id and by kind, at three levels of visibility, and the per-database key/value
// settings of rec_local.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/records/read.h"

namespace tivro::core::records {

// Any row with that id, erased ones included.
[[nodiscard]] std::expected<std::optional<RecordMeta>, RecordError> find_meta(SqlExecutor& ex,
                                                                              const RecordId& id);
// As find_meta, but missing is NotFound and erased is Erased.
[[nodiscard]] std::expected<RecordMeta, RecordError> meta(SqlExecutor& ex, const RecordId& id);
// A live record with its payload.
[[nodiscard]] std::expected<std::optional<StoredRecord>, RecordError> get(SqlExecutor& ex,
                                                                          const RecordId& id);
// As get, but records listed as absent and facts from files or asks are hidden.
[[nodiscard]] std::expected<std::optional<StoredRecord>, RecordError> get_visible(SqlExecutor& ex,
                                                                                  const RecordId& id);
[[nodiscard]] std::expected<bool, RecordError> is_absent(SqlExecutor& ex, const RecordId& id);
// Live, present records of a kind (facts: only current ones), oldest first.
[[nodiscard]] std::expected<std::vector<StoredRecord>, RecordError> list(
    SqlExecutor& ex, RecordKind kind, const std::optional<RecordId>& scope = std::nullopt);
[[nodiscard]] std::expected<std::vector<RecordId>, RecordError> parents(SqlExecutor& ex, const RecordId& id);
[[nodiscard]] std::expected<std::optional<std::string>, RecordError> local_get(SqlExecutor& ex,
                                                                               const std::string& key);
// "device_id" is written once when the store is created and refused here.
[[nodiscard]] std::expected<void, RecordError> local_set(SqlExecutor& ex, const std::string& key,
                                                         const std::string& value);

[[nodiscard]] std::expected<std::optional<std::string>, RecordError> first_text(
    const std::vector<SqlRow>& rows);
std::optional<std::int64_t> sql_int(const std::optional<SqlValue>& value);

// The condition a listed fact must meet to be current.
extern const char* const kCurrentFactCondition;

}  // namespace tivro::core::records
