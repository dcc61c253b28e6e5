#include "core/records/lookups.h"

#include <cmath>
#include <limits>

#include "core/expected.h"
#include "core/records/facts.h"

namespace tivro::core::records {

const char* const kCurrentFactCondition =
    "p.origin NOT IN ('file','ask') AND r.id NOT IN (SELECT predecessor_id FROM rec_fact_supersessions) AND "
    "NOT "
    "EXISTS (SELECT 1 FROM rec_fact_holds h WHERE h.fact_id = r.id) AND NOT EXISTS (SELECT 1 FROM "
    "rec_fact_suppressions z WHERE z.fact_id = r.id) AND NOT EXISTS (SELECT 1 FROM rec_fact_supersessions "
    "mine JOIN "
    "rec_fact_supersessions other ON other.predecessor_id = mine.predecessor_id AND other.successor_id <> "
    "mine.successor_id JOIN rec_records o ON o.id = other.successor_id AND o.tombstone = 0 WHERE "
    "mine.successor_id = "
    "r.id) AND (p.valid_to_ms IS NULL OR p.valid_to_ms > CAST(strftime('%s','now') AS INTEGER) * 1000) AND "
    "(p.valid_from_ms IS NULL OR p.valid_from_ms <= CAST(strftime('%s','now') AS INTEGER) * 1000)";

std::expected<std::optional<RecordMeta>, RecordError> find_meta(SqlExecutor& ex, const RecordId& id) {
  std::string sql = "SELECT ";
  sql.append(kMetaColumns).append(" FROM rec_records r WHERE r.id = ?");
  auto rows = TIVRO_TRY(ex.query(sql, {id}));
  if (rows.empty()) return std::optional<RecordMeta>{};
  RowReader reader(std::move(rows.front()));
  auto m = TIVRO_TRY(read_meta(reader));
  return std::optional<RecordMeta>{std::move(m)};
}

std::expected<RecordMeta, RecordError> meta(SqlExecutor& ex, const RecordId& id) {
  auto found = TIVRO_TRY(find_meta(ex, id));
  if (!found) return std::unexpected(RecordError::not_found(id.str()));
  if (found->tombstone) return std::unexpected(RecordError::erased(id.str()));
  return std::move(*found);
}

std::expected<std::optional<StoredRecord>, RecordError> get(SqlExecutor& ex, const RecordId& id) {
  auto found = TIVRO_TRY(find_meta(ex, id));
  if (!found || found->tombstone) return std::optional<StoredRecord>{};
  const auto& table = kind_table(found->kind);
  std::string sql = "SELECT ";
  sql.append(table.columns).append(" FROM ").append(table.table).append(" WHERE id = ?");
  auto rows = TIVRO_TRY(ex.query(sql, {id}));
  if (rows.empty()) return std::unexpected(RecordError::storage("payload missing for " + id.str()));
  RowReader reader(std::move(rows.front()));
  auto payload = TIVRO_TRY(read_payload(found->kind, reader));
  return std::optional<StoredRecord>{StoredRecord{std::move(*found), std::move(payload)}};
}

std::expected<bool, RecordError> is_absent(SqlExecutor& ex, const RecordId& id) {
  auto rows = TIVRO_TRY(ex.query("SELECT 1 FROM rec_absent_records WHERE record_id = ?", {id}));
  return !rows.empty();
}

std::expected<std::optional<StoredRecord>, RecordError> get_visible(SqlExecutor& ex, const RecordId& id) {
  if (TIVRO_TRY(is_absent(ex, id))) return std::optional<StoredRecord>{};
  auto learned =
      TIVRO_TRY(ex.query("SELECT 1 FROM rec_facts WHERE id = ? AND origin IN ('file','ask')", {id}));
  if (!learned.empty()) return std::optional<StoredRecord>{};
  return get(ex, id);
}

std::expected<std::vector<StoredRecord>, RecordError> list(SqlExecutor& ex, RecordKind kind,
                                                           const std::optional<RecordId>& scope) {
  const auto& table = kind_table(kind);
  std::string sql = "SELECT ";
  sql.append(kMetaColumns);
  // Payload columns prefixed with the payload table's alias.
  std::string_view cols = table.columns;
  while (!cols.empty()) {
    auto comma = cols.find(", ");
    sql.append(", p.").append(cols.substr(0, comma));
    cols = comma == std::string_view::npos ? std::string_view{} : cols.substr(comma + 2);
  }
  sql.append(" FROM rec_records r JOIN ").append(table.table);
  sql.append(
      " p ON p.id = r.id WHERE r.kind = ? AND r.tombstone = 0 AND r.id NOT IN (SELECT record_id FROM "
      "rec_absent_records)");
  if (kind == RecordKind::Fact) sql.append(" AND ").append(kCurrentFactCondition);
  if (kind != RecordKind::Scope && kind != RecordKind::SentText && kind != RecordKind::Import &&
      kind != RecordKind::Source && kind != RecordKind::Item)
    sql.append(" AND r.id NOT IN (").append(hidden_by_reset_sql()).append(")");
  SqlParams params{SqlValue(as_str(kind))};
  if (scope) {
    sql.append(" AND r.scope_id = ?");
    params.emplace_back(*scope);
  }
  sql.append(" ORDER BY r.created_at_ms, r.id");
  auto rows = TIVRO_TRY(ex.query(sql, params));
  std::vector<StoredRecord> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    RowReader reader(std::move(row));
    auto m = TIVRO_TRY(read_meta(reader));
    auto payload = TIVRO_TRY(read_payload(kind, reader));
    out.push_back({std::move(m), std::move(payload)});
  }
  return out;
}

std::expected<std::vector<RecordId>, RecordError> parents(SqlExecutor& ex, const RecordId& id) {
  auto rows =
      TIVRO_TRY(ex.query("SELECT parent_id FROM rec_links WHERE child_id = ? ORDER BY parent_id", {id}));
  std::vector<RecordId> out;
  for (auto& row : rows) {
    RowReader reader(std::move(row));
    out.push_back(TIVRO_TRY(reader.id()));
  }
  return out;
}

std::expected<std::optional<std::string>, RecordError> first_text(const std::vector<SqlRow>& rows) {
  if (rows.empty()) return std::optional<std::string>{};
  RowReader reader(rows.front());
  auto text = TIVRO_TRY(reader.text());
  return std::optional<std::string>{std::move(text)};
}

std::expected<std::optional<std::string>, RecordError> local_get(SqlExecutor& ex, const std::string& key) {
  auto rows = TIVRO_TRY(ex.query("SELECT value FROM rec_local WHERE key = ?", {key}));
  return first_text(rows);
}

std::expected<void, RecordError> local_set(SqlExecutor& ex, const std::string& key,
                                           const std::string& value) {
  if (key == "device_id") return std::unexpected(RecordError::invalid("device_id is fixed"));
  TIVRO_TRY(
      ex.execute("INSERT INTO rec_local (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
                 "excluded.value",
                 {key, value}));
  return {};
}

std::optional<std::int64_t> sql_int(const std::optional<SqlValue>& value) {
  if (!value) return std::nullopt;
  const auto& v = value->get();
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) {
    if (std::isnan(*d)) return 0;
    if (*d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (*d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(*d));
  }
  return std::nullopt;
}

}  // namespace tivro::core::records
