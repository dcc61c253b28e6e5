#pragma once
// Whether an input may be learned from under the user's memory consent, and which passages of a sent
// text count as the user's own words. Pure: no database, no settings.

#include <cstdint>
#include <expected>
#include <vector>

#include "core/json.h"
#include "core/records/enum_text.h"
#include "core/records/error.h"

namespace tivro::core::policy {

struct MemoryConsent {
  bool retention = false;
  bool style_learning = false;
  bool operator==(const MemoryConsent&) const = default;
};

// Reads the two members out of an enclosing object (its other members are ignored).
[[nodiscard]] std::expected<MemoryConsent, JsonError> consent_from_json(const Json& json);
Json to_json(const MemoryConsent& consent);

enum class SentTextState { Inserted, Edited, Sent, Unknown };
enum class SpanAuthor { Drafted, User };
TIVRO_ENUM_TEXTS(SentTextState, "inserted", "edited", "sent", "unknown");
TIVRO_ENUM_TEXTS(SpanAuthor, "drafted", "user");

struct AttributedSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive; character offsets
  SpanAuthor author = SpanAuthor::User;
  bool operator==(const AttributedSpan&) const = default;
};

[[nodiscard]] std::expected<std::vector<AttributedSpan>, JsonError> spans_from_json(const Json& json);
Json to_json(const std::vector<AttributedSpan>& spans);

struct AdmissionSource {
  enum class Kind { Dictation, Note, SentText, Meeting };
  Kind kind = Kind::Dictation;
  SentTextState sent_state = SentTextState::Unknown;  // for SentText
  static AdmissionSource sent_text(SentTextState s) { return {Kind::SentText, s}; }
};

enum class Admission { Admitted, StyleOnly, Refused };

Admission admit(const AdmissionSource& source, const MemoryConsent& consent);
std::vector<AttributedSpan> fact_evidence_spans(SentTextState state,
                                                const std::vector<AttributedSpan>& spans);

}  // namespace tivro::core::policy

namespace tivro::core::records {
using SentTextState = policy::SentTextState;
using SpanAuthor = policy::SpanAuthor;
}  // namespace tivro::core::records
