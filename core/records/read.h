#pragma once
// Turning fetched rows back into typed values: the record header (RecordMeta) and the payload of each
// kind. Rows are read positionally, so the column lists below are the whole contract between a query
// and its reader.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/hlc.h"
#include "core/records/payload.h"
#include "core/records/sql.h"

namespace tivro::core::records {

struct RecordMeta {
  RecordId id = RecordId::personal_scope();
  RecordKind kind = RecordKind::Scope;
  std::int32_t schema_version = 1;
  std::string owner_account_id;
  std::string device_id;
  Hlc hlc;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  bool tombstone = false;
  RecordId scope_id = RecordId::personal_scope();
  std::optional<std::string> scope_key_id;
  PrivacyLabels labels;
  std::int64_t deletion_generation = 0;
  std::string author_device;
  std::string author_id;
  std::optional<OriginRoute> origin_route;
  std::int64_t generation = 0;
  bool operator==(const RecordMeta&) const = default;
};

struct StoredRecord {
  RecordMeta meta;
  RecordPayload payload;
};

inline constexpr std::string_view kMetaColumns =
    "r.id, r.kind, r.schema_version, r.owner_account_id, r.device_id, r.hlc, r.created_at_ms, "
    "r.updated_at_ms, "
    "r.tombstone, r.scope_id, r.scope_key_id, r.sensitivity, r.visibility, r.sync_policy, "
    "r.deletion_generation, "
    "r.author_device, r.author_id, r.origin_route, r.generation";

struct KindTable {
  std::string_view table;
  std::string_view columns;
};
const KindTable& kind_table(RecordKind kind);

[[nodiscard]] std::expected<RecordMeta, RecordError> read_meta(RowReader& reader);
[[nodiscard]] std::expected<RecordPayload, RecordError> read_payload(RecordKind kind, RowReader& reader);

// The payload's column values in the order of its kind's column list (the write path).
[[nodiscard]] std::expected<SqlParams, RecordError> payload_values(const RecordPayload& payload);

}  // namespace tivro::core::records
