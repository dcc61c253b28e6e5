#include "core/hex.h"

#include <gtest/gtest.h>

namespace tivro::core {
namespace {

TEST(Hex, EncodesEveryByteAsTwoLowerCaseDigits) {
  EXPECT_EQ(hex_lower(std::string_view("")), "");
  EXPECT_EQ(hex_lower(std::string_view("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
  const std::uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>(bytes)), "deadbeef");
}

TEST(Hex, DecodesEitherCaseAndRejectsWhatIsNotHex) {
  EXPECT_EQ(hex_decode("00017F80abFF"), std::string("\x00\x01\x7f\x80\xab\xff", 6));
  EXPECT_EQ(hex_decode(""), std::string());
  for (std::string_view bad : {"0", "abc", "0g", "zz", " 00", "0x00"})
    EXPECT_EQ(hex_decode(bad), std::nullopt) << bad;
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
  }();
  EXPECT_EQ(hex_decode(hex_lower(all)), all);
}

}  // namespace
}  // namespace tivro::core
