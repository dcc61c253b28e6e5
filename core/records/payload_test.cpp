#include "core/records/payload.h"

#include <gtest/gtest.h>

#include "core/records/role_links.h"

namespace tivro::core::records {
namespace {

template <class E>
void expect_round_trip() {
  for (std::size_t i = 0; i < enum_text_table<E>.texts.size(); ++i) {
    auto v = static_cast<E>(i);
    EXPECT_EQ(parse_enum<E>(as_str(v)).value(), v) << enum_text_table<E>.name;
  }
}

TEST(PayloadVocabularyTest, EveryTextRoundTrips) {
  expect_round_trip<ScopeKind>();
  expect_round_trip<ProfileField>();
  expect_round_trip<ImportAssistant>();
  expect_round_trip<SourceKind>();
  expect_round_trip<LinkOrigin>();
  expect_round_trip<ItemState>();
  expect_round_trip<PageSubject>();
  expect_round_trip<QuestionKind>();
  expect_round_trip<EdgeRel>();
  expect_round_trip<RoleNorm>();
  EXPECT_EQ(as_str(ProfileField::SignOff), "sign_off");
  EXPECT_EQ(as_str(ImportAssistant::ClaudeCode), "claude_code");
  EXPECT_EQ(parse_enum<ItemKind>("Meeting").error().text, "unknown ItemKind 'Meeting'");
  EXPECT_FALSE(parse_enum<ItemKind>("minutes"));
  EXPECT_TRUE(parse_enum<ScopeKind>("team").error().text.starts_with("unknown ScopeKind '"));
}

TEST(PayloadVocabularyTest, ScopeConstructorAndKinds) {
  auto scope = ScopePayload::make(ScopeKind::Project, "Acme");
  EXPECT_TRUE(scope.aliases.empty());
  EXPECT_EQ(scope.status, ScopeStatus::Active);
  EXPECT_EQ(kind_of(RecordPayload{scope}), RecordKind::Scope);
  EXPECT_EQ(kind_of(RecordPayload{MemoryQuestionPayload{}}), RecordKind::MemoryQuestion);
  EXPECT_EQ(kind_of(RecordPayload{OrgPayload{}}), RecordKind::Org);
}

TEST(PayloadVocabularyTest, EdgeJson) {
  EdgePayload e;
  e.from_id = RecordId::new_v7();
  e.to_id = RecordId::new_v7();
  e.rel = EdgeRel::WorksAt;
  const std::string text = to_json(e).dump();
  EXPECT_EQ(
      text,
      R"({"from_id":")" + e.from_id.str() + R"(","to_id":")" + e.to_id.str() +
          R"(","rel":"works_at","origin":"user","confidence":null,"status":"active","speaker_id":null})");
  EXPECT_EQ(edge_from_json(Json::parse(text)).value(), e);
  auto j = Json::parse(text);
  j.erase("confidence");
  j.erase("speaker_id");
  EXPECT_EQ(edge_from_json(j).value(), e);
  j.erase("status");
  EXPECT_FALSE(edge_from_json(j));
  auto bad = Json::parse(text);
  bad["to_id"] = "nope";
  EXPECT_EQ(edge_from_json(bad).error().message, "invalid record: bad record id 'nope'");
}

TEST(RoleLinksTest, LabelsFoldToRoles) {
  struct Case {
    const char* label;
    std::optional<RoleNorm> role;
  };
  const std::vector<Case> cases = {
      {"Our main client", RoleNorm::Customer},
      {"Gesch\u00e4ftspartner", RoleNorm::Partner},
      {"D\u00e9cideuse", RoleNorm::DecisionMaker},
      {"Sous-traitant", RoleNorm::Supplier},
      {"Point-of-contact", RoleNorm::Contact},
      {"donneur d'ordre", RoleNorm::Customer},
      {"donneur d\u2019ordre", RoleNorm::Customer},
      {"Co-Worker", RoleNorm::Team},
      {"The", RoleNorm::Other},
      {"our team", RoleNorm::Team},
      {" ,. - ", std::nullopt},
      {"", std::nullopt},
      {"Lead Developer", RoleNorm::Other},
      {"  CLIENTS  ", RoleNorm::Customer},
      {"Entscheidungstr\u00e4gerin", RoleNorm::DecisionMaker},
      {"key account manager", RoleNorm::Other},
      {"Stra\u00dfe", RoleNorm::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_role(c.label), c.role) << c.label;
  EXPECT_EQ(normalize_label("Our main client"), "client");
  EXPECT_EQ(normalize_label("Stra\u00dfe"), "strasse");
}

}  // namespace
}  // namespace tivro::core::records
