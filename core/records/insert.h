#pragma once
// Inserting records under the store's structural rules: which scope a record may live in, which
// records it may cite or derive from, how labels and origin routes are inherited, and what a valid
// payload is. Runs inside the caller's write transaction; the caller rolls back on any error.

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/records/hlc.h"
#include "core/records/lookups.h"

namespace tivro::core::records {

struct NewRecord {
  RecordPayload payload;
  RecordId scope = RecordId::personal_scope();
  std::vector<RecordId> parents;
  PrivacyLabels labels;
  static NewRecord personal(RecordPayload payload) {
    return {std::move(payload), RecordId::personal_scope(), {}, {}};
  }
};

struct StoreContext {
  std::string account_id;
  HlcClock& clock;
};

enum class InsertMode { Ordinary, PageRender, WithoutEvidence };

// Where records derived from a record may live.
struct Allowed {
  enum class Kind { Any, One, List };
  Kind kind = Kind::Any;
  std::vector<RecordId> scopes;
  bool permits(const RecordId& scope) const;
};

[[nodiscard]] std::expected<RecordMeta, RecordError> create(SqlExecutor& ex, StoreContext& ctx,
                                                            NewRecord record);
[[nodiscard]] std::expected<RecordMeta, RecordError> insert(SqlExecutor& ex, StoreContext& ctx,
                                                            const RecordId& id, NewRecord record,
                                                            std::optional<OriginRoute> origin_route,
                                                            InsertMode mode);
// Writes the header, payload and link rows; no checks of its own.
[[nodiscard]] std::expected<RecordMeta, RecordError> insert_row(SqlExecutor& ex, StoreContext& ctx,
                                                                const RecordId& id, const NewRecord& record,
                                                                const PrivacyLabels& labels,
                                                                std::optional<OriginRoute> origin_route);
[[nodiscard]] std::expected<void, RecordError> write_payload(SqlExecutor& ex, const RecordId& id,
                                                             const RecordPayload& payload);
[[nodiscard]] std::expected<void, RecordError> validate_payload(const RecordPayload& payload);
std::vector<RecordId> dependencies(const NewRecord& record);
[[nodiscard]] std::expected<Allowed, RecordError> allowed_scopes(SqlExecutor& ex, const RecordMeta& meta);
[[nodiscard]] std::expected<void, RecordError> check_reference_scope(SqlExecutor& ex,
                                                                     const ActionPayload& action,
                                                                     const RecordId& scope);
struct EdgeHome {
  RecordId dependency;
  std::optional<RecordId> home;
};
[[nodiscard]] std::expected<void, RecordError> check_edge_home(const RecordId& scope, const RecordId& from,
                                                               EdgeRel relation,
                                                               const std::vector<EdgeHome>& homes);
bool scope_is_personal(const RecordId& id);
std::vector<RecordId> unique(std::vector<RecordId> ids);
std::optional<OriginRoute> merge_routes(std::optional<OriginRoute> a, std::optional<OriginRoute> b);

// Creates the personal scope and the device id when the store is new; returns the device id.
[[nodiscard]] std::expected<std::string, RecordError> ensure_personal_scope(SqlExecutor& ex,
                                                                            const std::string& account_id);

}  // namespace tivro::core::records
