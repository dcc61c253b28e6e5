#pragma once
// Documents (file sources) and their placement in project scopes through assignments, plus the paths
// the user excluded from indexing.

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/records/payload.h"
#include "core/records/sql.h"

namespace tivro::core::records {

enum class AssignmentStatus { Active, Rejected };
TIVRO_ENUM_TEXTS(AssignmentStatus, "active", "rejected");

struct Assignment {
  RecordId scope_id = RecordId::personal_scope();
  LinkOrigin origin = LinkOrigin::User;
  std::optional<double> confidence;
  AssignmentStatus status = AssignmentStatus::Active;
  std::int64_t updated_at_ms = 0;
  bool operator==(const Assignment&) const = default;
};

nlohmann::ordered_json to_json(const Assignment& assignment);
[[nodiscard]] std::expected<Assignment, JsonError> assignment_from_json(const Json& json);

// Not a file source; a file source with no active assignment; or the scopes of its active assignments.
struct NotADocument {};
struct UnassignedDocument {};
using DocumentScopes = std::variant<NotADocument, UnassignedDocument, std::vector<RecordId>>;

[[nodiscard]] std::expected<std::vector<Assignment>, RecordError> source_scopes(SqlExecutor& ex,
                                                                                const RecordId& source);
[[nodiscard]] std::expected<bool, RecordError> is_file_source(SqlExecutor& ex, const RecordId& id);
[[nodiscard]] std::expected<DocumentScopes, RecordError> document_scopes(SqlExecutor& ex, const RecordId& id);
[[nodiscard]] std::expected<std::uint64_t, RecordError> assign_scope(SqlExecutor& ex, const RecordId& source,
                                                                     const Assignment& a);
[[nodiscard]] std::expected<std::uint64_t, RecordError> unassign_scope(SqlExecutor& ex,
                                                                       const RecordId& source,
                                                                       const RecordId& scope);
[[nodiscard]] std::expected<std::uint64_t, RecordError> exclude_path(
    SqlExecutor& ex, const std::string& path_hash, const std::optional<std::string>& fingerprint);
// SHA-256 of the path's bytes exactly as given, as 64 lowercase hex digits.
std::string path_hash(std::string_view path);

}  // namespace tivro::core::records
