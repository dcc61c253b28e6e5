#include "core/regex.h"

#include <gtest/gtest.h>

namespace tivro::core {
namespace {

constexpr MatchLimit kTestLimit{1'000'000};

std::vector<std::string> texts(std::string_view subject, const std::vector<RegexMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.emplace_back(*m.group(subject, 0));
  return out;
}

TEST(Regex, MatchesUnicodeClassesAndReportsGroups) {
  auto re = Regex::compile(R"((?<word>\w+)(?:@(\d+))?)", kTestLimit);
  ASSERT_TRUE(re) << re.error().message;
  const std::string subject = "grüße@12 日本 x";
  auto all = re->find_all(subject);
  ASSERT_TRUE(all);
  EXPECT_EQ(texts(subject, *all), (std::vector<std::string>{"grüße@12", "日本", "x"}));
  EXPECT_EQ((*all)[0].group(subject, 1), "grüße");
  EXPECT_EQ((*all)[0].group(subject, 2), "12");
  EXPECT_EQ((*all)[1].group(subject, 2), std::nullopt);  // the optional group took no part
  auto limited = re->find_all(subject, 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 2u);
  auto none = re->find("  ...");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto later = re->find(subject, 10);
  ASSERT_TRUE(later && *later);
  EXPECT_EQ((*later)->group(subject, 0), "日本");
}

TEST(Regex, EmptyMatchesAdvanceOneByte) {
  auto re = Regex::compile("x*", kTestLimit);
  ASSERT_TRUE(re);
  auto all = re->find_all("axxb");
  ASSERT_TRUE(all);
  EXPECT_EQ(texts("axxb", *all), (std::vector<std::string>{"", "xx", "", ""}));
}

TEST(Regex, RunawayBacktrackingStopsAtTheCallersLimit) {
  auto re = Regex::compile("(a+)+$", MatchLimit{10'000});
  ASSERT_TRUE(re);
  std::string subject(40, 'a');
  subject.push_back('!');
  auto found = re->find(subject);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, RegexErrorKind::MatchLimit);
  EXPECT_FALSE(found.error().message.empty());
  auto all = re->find_all(subject);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind, RegexErrorKind::MatchLimit);
}

TEST(Regex, InvalidPatternsAndSubjectsAreErrors) {
  auto bad = Regex::compile("(unclosed", kTestLimit);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, RegexErrorKind::Compile);
  EXPECT_NE(bad.error().message.find("offset"), std::string::npos);

  const std::string subject =
      "a\xFF"
      "b";
  auto strict = Regex::compile("b", kTestLimit);
  ASSERT_TRUE(strict);
  auto refused = strict->find(subject);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RegexErrorKind::BadSubject);

  auto lenient = Regex::compile("b", kTestLimit, {.skip_invalid_utf = true});
  ASSERT_TRUE(lenient);
  auto found = lenient->find(subject);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->begin(), 2u);
}

}  // namespace
}  // namespace tivro::core
