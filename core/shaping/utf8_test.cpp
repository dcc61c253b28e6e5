#include "core/shaping/utf8.h"

#include <gtest/gtest.h>

namespace tivro::core::shaping {
namespace {

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"grüße 日本 🎙️", true},
      {"\xC3", false},              // truncated two-byte sequence
      {"\xE6\x97", false},          // truncated three-byte sequence
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong '/' in three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},              // a lone continuation byte
      {"\xFF", false},
      {"ok\xF0\x9F\x8E\x99", true},  // four-byte sequence at the very end
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
}

TEST(Utf8, MalformedBytesDecodeToReplacementCharacters) {
  EXPECT_EQ(decode_utf8("a\xFF"
                        "b"),
            (std::vector<char32_t>{'a', 0xFFFD, 'b'}));
  EXPECT_EQ(utf8_length("日本"), 2u);
  std::string out;
  append_utf8(out, 0xD800);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tivro::core::shaping
