#include "app/launch_logging.h"

#include <gtest/gtest.h>

namespace tivro::launch_logging {
namespace {
using L = spdlog::level::level_enum;

TEST(LogFilterTest, DefaultFilterLogsOnlyOurModulesAtInfo) {
  auto filter = parse_filter(kDefaultFilter);
  ASSERT_TRUE(filter);
  EXPECT_EQ((*filter)("tivro::audio::capture"), L::info);
  EXPECT_EQ((*filter)("tivro_app_lib"), L::info);
  EXPECT_EQ((*filter)("tivro"), L::info);
  EXPECT_EQ((*filter)("hyper::client"), L::off);
  EXPECT_EQ((*filter)("tivrox"), L::off);
}

TEST(LogFilterTest, DirectivesAndInvalidText) {
  auto filter = parse_filter("warn, tivro=debug, tivro::audio=trace");
  ASSERT_TRUE(filter);
  EXPECT_EQ((*filter)("tivro::audio::capture"), L::trace);
  EXPECT_EQ((*filter)("tivro::setup"), L::debug);
  EXPECT_EQ((*filter)("other"), L::warn);
  auto mixed = parse_filter("tivro_app_lib=info,tivro::audio=trace");
  ASSERT_TRUE(mixed);
  EXPECT_EQ((*mixed)("tivro::audio::capture"), L::trace) << "a module path beats the program-wide name";
  EXPECT_EQ((*mixed)("tivro::setup"), L::info);
  for (const char* bad : {"", "tivro=loud", "=info", "verbose", " , "}) {
    EXPECT_FALSE(parse_filter(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tivro::launch_logging
