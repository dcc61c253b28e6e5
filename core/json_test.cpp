#include "core/json.h"

#include <gtest/gtest.h>

namespace tivro::core {
namespace {

TEST(ParseJson, RefusesDuplicateKeysAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", nullptr},
      {R"({"a":1,"a":2})", "duplicate key 'a'"},
      {R"({"outer":{"k":1,"k":1}})", "duplicate key 'k'"},
      {R"([{"k":1},{"k":2}])", nullptr},  // the same key in sibling objects is fine
      {R"({"k":{"k":{"k":1}}})", nullptr},
      {R"({"a":[{"x":1}],"a":0})", "duplicate key 'a'"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(ParseJson, MalformedInputIsAnErrorValue) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} trailing"}) {
    auto r = parse_json(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(JsonField, NamesTheKeyInEveryError) {
  auto obj = parse_json(R"({"n":3,"s":"x","z":null})").value();
  EXPECT_EQ(json_field<int>(obj, "n").value(), 3);
  EXPECT_EQ(json_field<int>(obj, "missing").error().message, "missing field 'missing'");
  EXPECT_NE(json_field<int>(obj, "s").error().message.find("field 's'"), std::string::npos);
  EXPECT_EQ(json_field_or<int>(obj, "z", 9).value(), 9);
  EXPECT_EQ(json_field_or<int>(obj, "missing", 9).value(), 9);
  EXPECT_FALSE(json_field_or<int>(obj, "s", 9).has_value());
  EXPECT_EQ(json_field<int>(Json::array(), "n").error().message, "expected a JSON object");
}

TEST(ToJsonText, KeysKeepTheirInsertionOrder) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = 2;
  EXPECT_EQ(to_json_text(v), R"({"zeta":1,"alpha":2})");
  EXPECT_EQ(to_json_text(parse_json(R"({"b":1,"a":2})").value()), R"({"b":1,"a":2})");
}

TEST(ToJsonText, InvalidUtf8IsReplacedNotThrown) {
  Json v = {{"text", std::string("ok\xff")}};
  EXPECT_EQ(to_json_text(v), "{\"text\":\"ok\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace tivro::core
