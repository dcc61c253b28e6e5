#include "core/policy/admission.h"

#include <gtest/gtest.h>

namespace tivro::core::policy {
namespace {

TEST(AdmissionTest, ConsentRules) {
  using K = AdmissionSource::Kind;
  const MemoryConsent both{true, true}, retain_only{true, false}, none{false, true};
  struct Case {
    AdmissionSource source;
    MemoryConsent consent;
    Admission expected;
  };
  const std::vector<Case> cases = {
      {AdmissionSource::sent_text(SentTextState::Inserted), both, Admission::Refused},
      {AdmissionSource::sent_text(SentTextState::Unknown), both, Admission::Refused},
      {{K::Dictation}, none, Admission::Refused},
      {{K::Dictation}, retain_only, Admission::Admitted},
      {{K::Meeting}, both, Admission::Admitted},
      {AdmissionSource::sent_text(SentTextState::Sent), retain_only, Admission::Admitted},
      {AdmissionSource::sent_text(SentTextState::Edited), both, Admission::StyleOnly},
      {AdmissionSource::sent_text(SentTextState::Edited), retain_only, Admission::Refused},
      {AdmissionSource::sent_text(SentTextState::Edited), none, Admission::Refused},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(admit(cases[i].source, cases[i].consent), cases[i].expected) << i;
}

TEST(AdmissionTest, EvidenceSpansAndParsing) {
  std::vector<AttributedSpan> spans{
      {0, 10, SpanAuthor::User}, {10, 10, SpanAuthor::User}, {10, 20, SpanAuthor::Drafted}};
  EXPECT_EQ(fact_evidence_spans(SentTextState::Sent, spans),
            (std::vector<AttributedSpan>{{0, 10, SpanAuthor::User}}));
  EXPECT_TRUE(fact_evidence_spans(SentTextState::Edited, spans).empty());
  EXPECT_EQ(records::parse_enum<SentTextState>("Sent").error().text, "unknown SentTextState 'Sent'");
  EXPECT_FALSE(consent_from_json(Json::parse(R"({"retention": true})")));
  EXPECT_EQ(consent_from_json(Json::parse(R"({"retention": true, "style_learning": false, "x": 1})")).value(),
            (MemoryConsent{true, false}));
  EXPECT_EQ(spans_from_json(to_json(spans)).value(), spans);
  EXPECT_EQ(to_json(spans)[0].dump(), R"({"start":0,"end":10,"author":"user"})");
  EXPECT_EQ(
      spans_from_json(Json::parse(R"([{"start":1,"end":2,"author":{"Drafted":null}}])")).value()[0].author,
      SpanAuthor::Drafted);
}

}  // namespace
}  // namespace tivro::core::policy
