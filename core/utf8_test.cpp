#include "core/utf8.h"

#include <gtest/gtest.h>

namespace tivro::core {
namespace {

TEST(Utf8, StrictValidationRejectsOverlongFormsSurrogatesAndTruncation) {
  struct Case {
    std::string text;
    bool valid;
    std::size_t first_invalid;
  };
  constexpr auto npos = std::string_view::npos;
  const Case cases[] = {
      {"", true, npos},
      {"plain ascii", true, npos},
      {"grüße 日本 🎙️", true, npos},
      {"\xC3", false, 0},              // truncated two-byte sequence
      {"ab\xE6\x97", false, 2},        // truncated three-byte sequence
      {"\xC0\xAF", false, 0},          // overlong '/'
      {"\xC1\xBF", false, 0},          // overlong in two bytes
      {"x\xE0\x80\xAF", false, 1},     // overlong '/' in three bytes
      {"\xF0\x80\x80\xAF", false, 0},  // overlong '/' in four bytes
      {"\xED\xA0\x80", false, 0},      // a high surrogate
      {"ok\xED\xBF\xBF", false, 2},    // a low surrogate
      {"\xF4\x90\x80\x80", false, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false, 0},  // a lead byte that can never start a sequence
      {"\x80", false, 0},              // a lone continuation byte
      {"\xFF", false, 0},
      {"ok\xF0\x9F\x8E\x99", true, npos},  // four-byte sequence at the very end
      {"\xF4\x8F\xBF\xBF", true, npos},    // U+10FFFF itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
    EXPECT_EQ(first_invalid_utf8(c.text), c.first_invalid) << ::testing::PrintToString(c.text);
  }
}

TEST(Utf8, IllFormedSequencesDecodeToOneReplacementEach) {
  struct Case {
    std::string text;
    std::vector<char32_t> decoded;
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       {'a', 0xFFFD, 'b'}},
      {"日本", {0x65E5, 0x672C}},
      {"\xE6\x97"
       "a",
       {0xFFFD, 'a'}},                             // a truncated sequence is one replacement
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},              // an overlong form is never a character
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // nor is a surrogate
      {"\xF0\x9F\x8E\x99", {0x1F399}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8(c.text), c.decoded) << ::testing::PrintToString(c.text);
    EXPECT_EQ(utf8_length(c.text), c.decoded.size()) << ::testing::PrintToString(c.text);
  }
}

TEST(Utf8, DecodedCharactersKeepTheirByteSpans) {
  EXPECT_EQ(decode_utf8_chars("a\xC3\xA9\xE6\x97"
                              "b"),
            (std::vector<Utf8Char>{
                {'a', 0, 1, true}, {0xE9, 1, 2, true}, {0xFFFD, 3, 2, false}, {'b', 5, 1, true}}));
}

TEST(Utf8, EncodingReplacesWhatIsNoCharacter) {
  std::string out;
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(encode_utf8(U"aé日🎙"), "aé日🎙");
  EXPECT_EQ(to_valid_utf8("ok\xC0\xAF!"), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(to_valid_utf8("grüße"), "grüße");
  EXPECT_EQ(to_valid_utf8("\xE2\x82"
                          "A"),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(to_valid_utf8("\xE2\x82"
                          "A",
                          Utf8Replacement::PerByte),
            "\xEF\xBF\xBD\xEF\xBF\xBD"
            "A");
}

TEST(Utf8, BoundaryBeforeAPositionNeverSplitsACharacter) {
  const std::string text = "a日b";  // 'a', three bytes, 'b'
  EXPECT_EQ(utf8_boundary_at_or_before(text, 0), 0u);
  EXPECT_EQ(utf8_boundary_at_or_before(text, 2), 1u);
  EXPECT_EQ(utf8_boundary_at_or_before(text, 3), 1u);
  EXPECT_EQ(utf8_boundary_at_or_before(text, 4), 4u);
  EXPECT_EQ(utf8_boundary_at_or_before(text, 99), text.size());
}

TEST(Utf8, WhiteSpaceFollowsTheUnicodeProperty) {
  for (char32_t cp : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x85}, char32_t{0xA0},
                      char32_t{0x1680}, char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028},
                      char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}})
    EXPECT_TRUE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  for (char32_t cp : {U'a', U'_', char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x1C}})
    EXPECT_FALSE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

}  // namespace
}  // namespace tivro::core
