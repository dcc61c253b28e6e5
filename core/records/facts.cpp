#include "core/records/facts.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tivro::core::records {

std::string normalize_fact_text(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  icu::UnicodeString norm = U_SUCCESS(status) ? nfkc->normalize(in, status) : in;
  if (U_FAILURE(status)) norm = in;
  norm.toLower(icu::Locale::getRoot());
  std::string out;
  icu::UnicodeString word;
  auto flush = [&] {
    if (word.isEmpty()) return;
    if (!out.empty()) out.push_back(' ');
    word.toUTF8String(out);
    word.remove();
  };
  for (int32_t i = 0; i < norm.length();) {
    UChar32 c = norm.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      flush();
    } else {
      word.append(c);
    }
  }
  flush();
  return out;
}

std::string merge_key(const std::optional<RecordId>& subject_id,
                      const std::optional<std::string>& conflict_key, std::string_view predicate,
                      std::string_view object) {
  std::string key = subject_id ? subject_id->str() : "hint:" + conflict_key.value_or("");
  key.push_back('\x1f');
  key += normalize_fact_text(predicate);
  key.push_back('\x1f');
  key += normalize_fact_text(object);
  return key;
}

std::expected<void, RecordError> add_evidence(SqlExecutor& executor, const EvidenceRow& row) {
  SqlValue route = row.origin_route ? SqlValue(as_str(*row.origin_route)) : SqlValue();
  auto done = executor.execute(
      "INSERT OR IGNORE INTO rec_fact_evidence (fact_id, event_id, source_id, scope_id, seen_at_ms, "
      "seen_day, "
      "span_start, span_end, device_id, origin_route) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {row.fact_id, row.event_id, row.source_id, row.scope_id, row.seen_at_ms, row.seen_day, row.span_start,
       row.span_end, row.device_id, route});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, RecordError> mark_pages_stale(SqlExecutor& executor, const RecordId& scope) {
  auto done = executor.execute(
      "UPDATE rec_pages SET stale = 1 WHERE stale = 0 AND id IN (SELECT id FROM rec_records WHERE kind = "
      "'page' AND "
      "tombstone = 0 AND scope_id = ?)",
      {scope});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::string hidden_by_reset_sql() {
  // While a reset is fenced or wiping, every learned record is hidden; the reset code owns the finer
  // condition of what it removes.
  return "SELECT r.id FROM rec_records r WHERE EXISTS (SELECT 1 FROM rec_local WHERE key = "
         "'memory.reset_journal' "
         "AND json_extract(value, '$.phase') IN ('fenced', 'wiping')) AND r.tombstone = 0 AND r.kind NOT IN "
         "('scope', 'sent_text', 'import', 'source', 'item')";
}

}  // namespace tivro::core::records
