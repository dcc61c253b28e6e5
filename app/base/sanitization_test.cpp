#include "app/base/sanitization.h"

#include <gtest/gtest.h>

namespace tivro::utils::sanitization {
namespace {

TEST(HashIdentifier, SixteenLowerHexDigitsOfTheSha256OfTheExactBytes) {
  // SHA-256 of "" and of "abc" are well known.
  EXPECT_EQ(hash_identifier(""), "e3b0c44298fc1c14");
  EXPECT_EQ(hash_identifier("abc"), "ba7816bf8f01cfea");
  EXPECT_NE(hash_identifier("com.apple.Safari"), hash_identifier("com.apple.safari"));
  EXPECT_NE(hash_identifier("com.apple.Safari"), hash_identifier(" com.apple.Safari"));
  for (const std::string& s :
       {std::string(100000, 'x'), std::string("\u00e9t\u00e9"), std::string("a\0b", 3)}) {
    auto h = hash_identifier(s);
    EXPECT_EQ(h.size(), 16u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(hash_identifier(std::string("a\0b", 3)), hash_identifier("a"));
}

}  // namespace
}  // namespace tivro::utils::sanitization
