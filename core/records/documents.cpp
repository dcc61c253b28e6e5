#include "core/records/documents.h"

#include "core/expected.h"
#include "core/json.h"
#include "core/records/hlc.h"
#include "core/sha256.h"

namespace tivro::core::records {

nlohmann::ordered_json to_json(const Assignment& a) {
  nlohmann::ordered_json j;
  j["scope_id"] = a.scope_id.str();
  j["origin"] = std::string(as_str(a.origin));
  j["confidence"] = core::json_or_null(a.confidence);
  j["status"] = std::string(as_str(a.status));
  j["updated_at_ms"] = a.updated_at_ms;
  return j;
}

std::expected<Assignment, JsonError> assignment_from_json(const Json& json) {
  auto scope = json_field<std::string>(json, "scope_id");
  auto origin = json_field<std::string>(json, "origin");
  auto status = json_field<std::string>(json, "status");
  auto updated = json_field<std::int64_t>(json, "updated_at_ms");
  if (!scope) return std::unexpected(scope.error());
  if (!origin) return std::unexpected(origin.error());
  if (!status) return std::unexpected(status.error());
  if (!updated) return std::unexpected(updated.error());
  Assignment a;
  auto id = RecordId::parse(*scope);
  if (!id) return fail(JsonErrorKind::Invalid, id.error().display());
  a.scope_id = *id;
  auto o = parse_enum<LinkOrigin>(*origin);
  if (!o) return fail(JsonErrorKind::Invalid, o.error().display());
  a.origin = *o;
  auto s = parse_enum<AssignmentStatus>(*status);
  if (!s)
    return fail(JsonErrorKind::Invalid, "unknown variant `" + *status + "`, expected `active` or `rejected`");
  a.status = *s;
  a.updated_at_ms = *updated;
  if (auto it = json.find("confidence"); it != json.end() && !it->is_null()) {
    if (!it->is_number()) return fail(JsonErrorKind::Invalid, "field 'confidence': expected a number");
    a.confidence = it->get<double>();
  }
  return a;
}

std::expected<std::vector<Assignment>, RecordError> source_scopes(SqlExecutor& ex, const RecordId& source) {
  auto rows =
      TIVRO_TRY(ex.query("SELECT scope_id, origin, confidence, status, updated_at_ms FROM rec_source_scopes "
                         "WHERE source_id = ? ORDER "
                         "BY scope_id",
                         {source}));
  std::vector<Assignment> out;
  for (auto& row : rows) {
    RowReader r(std::move(row));
    Assignment a;
    a.scope_id = TIVRO_TRY(r.id());
    a.origin = TIVRO_TRY(r.enumeration<LinkOrigin>());
    a.confidence = TIVRO_TRY(r.opt_real());
    // Only "rejected" refuses; any other stored text reads as active.
    auto status = r.text();
    if (!status) return std::unexpected(status.error());
    a.status = *status == "rejected" ? AssignmentStatus::Rejected : AssignmentStatus::Active;
    a.updated_at_ms = TIVRO_TRY(r.int64());
    out.push_back(std::move(a));
  }
  return out;
}

std::expected<bool, RecordError> is_file_source(SqlExecutor& ex, const RecordId& id) {
  auto rows = TIVRO_TRY(ex.query("SELECT 1 FROM rec_sources WHERE id = ? AND source_kind = 'file'", {id}));
  return !rows.empty();
}

std::expected<DocumentScopes, RecordError> document_scopes(SqlExecutor& ex, const RecordId& id) {
  if (!TIVRO_TRY(is_file_source(ex, id))) return NotADocument{};
  auto all = TIVRO_TRY(source_scopes(ex, id));
  std::vector<RecordId> active;
  for (auto& a : all)
    if (a.status == AssignmentStatus::Active) active.push_back(a.scope_id);
  if (active.empty()) return UnassignedDocument{};
  return active;
}

std::expected<std::uint64_t, RecordError> assign_scope(SqlExecutor& ex, const RecordId& source,
                                                       const Assignment& a) {
  return ex.execute(
      "INSERT INTO rec_source_scopes (source_id, scope_id, origin, confidence, status, updated_at_ms) VALUES "
      "(?, ?, "
      "?, ?, ?, ?) ON CONFLICT(source_id, scope_id) DO UPDATE SET origin = excluded.origin, confidence = "
      "excluded.confidence, status = excluded.status, updated_at_ms = excluded.updated_at_ms",
      {source, a.scope_id, SqlValue(as_str(a.origin)), a.confidence, SqlValue(as_str(a.status)),
       a.updated_at_ms});
}

std::expected<std::uint64_t, RecordError> unassign_scope(SqlExecutor& ex, const RecordId& source,
                                                         const RecordId& scope) {
  return ex.execute("DELETE FROM rec_source_scopes WHERE source_id = ? AND scope_id = ?", {source, scope});
}

std::expected<std::uint64_t, RecordError> exclude_path(SqlExecutor& ex, const std::string& hash,
                                                       const std::optional<std::string>& fingerprint) {
  return ex.execute(
      "INSERT INTO rec_source_exclusions (path_hash, fingerprint, created_at_ms) VALUES (?, ?, ?) ON "
      "CONFLICT(path_hash) DO UPDATE SET fingerprint = COALESCE(excluded.fingerprint, fingerprint)",
      {hash, fingerprint, static_cast<std::int64_t>(now_ms())});
}

std::string path_hash(std::string_view path) {
  return sha256_hex(path);
}

}  // namespace tivro::core::records
