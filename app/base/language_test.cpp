#include "app/base/language.h"

#include <gtest/gtest.h>

namespace tivro::language {
namespace {

TEST(NormalizeLanguageCode, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" EN ", "en"}, {"en-US", "en"},        {"pt_BR", "pt"}, {"German", "de"}, {"zh.Hans", "zh"},
               {"iw", "he"},   {"klingon", "klingon"}, {"   ", ""},     {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(normalize_language_code(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tivro::language
