#include "core/policy/admission.h"

namespace tivro::core::policy {

std::expected<MemoryConsent, JsonError> consent_from_json(const Json& json) {
  auto retention = json_field<bool>(json, "retention");
  if (!retention) return std::unexpected(retention.error());
  auto style = json_field<bool>(json, "style_learning");
  if (!style) return std::unexpected(style.error());
  return MemoryConsent{*retention, *style};
}

Json to_json(const MemoryConsent& c) {
  Json j;
  j["retention"] = c.retention;
  j["style_learning"] = c.style_learning;
  return j;
}

std::expected<std::vector<AttributedSpan>, JsonError> spans_from_json(const Json& json) {
  if (!json.is_array()) return fail(JsonErrorKind::Invalid, "expected an array of spans");
  std::vector<AttributedSpan> out;
  for (const auto& item : json) {
    auto start = json_field<std::uint32_t>(item, "start");
    auto end = json_field<std::uint32_t>(item, "end");
    if (!start) return std::unexpected(start.error());
    if (!end) return std::unexpected(end.error());
    auto it = item.find("author");
    if (it == item.end()) return fail(JsonErrorKind::Missing, "missing field 'author'");
    std::string author_text;
    if (it->is_string()) {
      author_text = it->get<std::string>();
    } else if (it->is_object() && it->size() == 1) {
      // The one-member form {"User": {}} names the variant.
      author_text = it->begin().key() == "User" ? "user" : it->begin().key() == "Drafted" ? "drafted" : "";
    }
    auto author = records::parse_enum<SpanAuthor>(author_text);
    if (!author) return fail(JsonErrorKind::Invalid, author.error().display());
    out.push_back({*start, *end, *author});
  }
  return out;
}

Json to_json(const std::vector<AttributedSpan>& spans) {
  Json out = Json::array();
  for (const auto& s : spans) {
    Json j;
    j["start"] = s.start;
    j["end"] = s.end;
    j["author"] = std::string(records::as_str(s.author));
    out.push_back(std::move(j));
  }
  return out;
}

Admission admit(const AdmissionSource& source, const MemoryConsent& consent) {
  using K = AdmissionSource::Kind;
  if (source.kind == K::SentText &&
      (source.sent_state == SentTextState::Inserted || source.sent_state == SentTextState::Unknown))
    return Admission::Refused;
  if (!consent.retention) return Admission::Refused;
  if (source.kind != K::SentText || source.sent_state == SentTextState::Sent) return Admission::Admitted;
  return consent.style_learning ? Admission::StyleOnly : Admission::Refused;
}

std::vector<AttributedSpan> fact_evidence_spans(SentTextState state,
                                                const std::vector<AttributedSpan>& spans) {
  std::vector<AttributedSpan> out;
  if (state != SentTextState::Sent) return out;
  for (const auto& s : spans)
    if (s.author == SpanAuthor::User && s.end > s.start) out.push_back(s);
  return out;
}

}  // namespace tivro::core::policy
