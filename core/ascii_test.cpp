#include "core/ascii.h"

#include <gtest/gtest.h>

namespace tivro::core {
namespace {

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Hello, WORLD 42 ÄÖÜ Ωmega"), "hello, world 42 ÄÖÜ Ωmega");
  EXPECT_EQ(ascii_upper("Hello, world 42 äöü ωmega"), "HELLO, WORLD 42 äöü ωMEGA");
  // Bytes of multi-byte characters are never letters, whatever the process locale says.
  EXPECT_EQ(ascii_lower("\xC3\x84"), "\xC3\x84");
  EXPECT_EQ(ascii_to_lower('@'), '@');
  EXPECT_EQ(ascii_to_upper('['), '[');
}

TEST(Ascii, CaseInsensitiveComparisons) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Push-To-Talk", "push-to-talk", true},
      {"", "", true},
      {"auto", "autos", false},
      {"ÄUTO", "äuto", false},
      {"a", "b", false},
      {"Content-Type", "content-type", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_TRUE(ascii_istarts_with("Bearer abc", "bearer "));
  EXPECT_FALSE(ascii_istarts_with("Bear", "bearer"));
  EXPECT_TRUE(ascii_iends_with("model.GGUF", ".gguf"));
  EXPECT_FALSE(ascii_iends_with("gguf", ".gguf"));
}

TEST(Ascii, TrimRemovesAsciiWhiteSpaceOrTheGivenSet) {
  EXPECT_EQ(ascii_trim(" \t\r\n\v\fvalue x\f\v\n\r\t "), "value x");
  EXPECT_EQ(ascii_trim("   "), "");
  EXPECT_EQ(ascii_trim(""), "");
  EXPECT_EQ(ascii_trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // a no-break space is not ASCII
  EXPECT_EQ(ascii_trim("\vx\v", " \t\r\n"), "\vx\v");
  EXPECT_EQ(ascii_trim_start("  a b  "), "a b  ");
  EXPECT_EQ(ascii_trim_end("  a b  "), "  a b");
  EXPECT_TRUE(ascii_is_space('\v'));
  EXPECT_FALSE(ascii_is_space('\0'));
}

}  // namespace
}  // namespace tivro::core
