#include "core/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tivro::core {
namespace {

TEST(Uuid, RandomIdsAreVersionFourLowerCaseAndDistinct) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, FormatsSixteenBytesAsHyphenatedLowerCaseText) {
  const std::uint8_t bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  EXPECT_EQ(format_uuid(bytes), "01234567-89ab-cdef-fedc-ba9876543210");
}

}  // namespace
}  // namespace tivro::core
