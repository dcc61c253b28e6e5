#pragma once
// The parts of the fact code that the record store calls when it writes a fact: the comparison form
// of fact values, the merge key and the first-sighting evidence row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/sql.h"

namespace tivro::core::records {

// NFKC, lower case, words joined by single spaces.
std::string normalize_fact_text(std::string_view text);

// subject key, U+001F, normalised predicate, U+001F, normalised object. The subject key is the subject
// id's text, else "hint:" + the conflict key.
std::string merge_key(const std::optional<RecordId>& subject_id,
                      const std::optional<std::string>& conflict_key, std::string_view predicate,
                      std::string_view object);

struct EvidenceRow {
  RecordId fact_id = RecordId::personal_scope();
  std::string event_id;
  std::optional<RecordId> source_id;
  RecordId scope_id = RecordId::personal_scope();
  std::int64_t seen_at_ms = 0;
  std::int64_t seen_day = 0;
  std::optional<std::int64_t> span_start;
  std::optional<std::int64_t> span_end;
  std::string device_id;
  std::optional<OriginRoute> origin_route;
};

// An existing row for the same fact and event is left as it is.
[[nodiscard]] std::expected<void, RecordError> add_evidence(SqlExecutor& executor, const EvidenceRow& row);

// Marks the live pages of a scope stale so they are rendered again.
[[nodiscard]] std::expected<void, RecordError> mark_pages_stale(SqlExecutor& executor, const RecordId& scope);

// The ids of live records that a memory reset under way hides; nothing when no reset is under way.
std::string hidden_by_reset_sql();

}  // namespace tivro::core::records
