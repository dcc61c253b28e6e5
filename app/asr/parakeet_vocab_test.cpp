#include "app/asr/parakeet_vocab.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace tivro::asr {
namespace {

using testing::TempDir;

TEST(HotwordFile, WritesTermsAsLinesAndSkipsUnchangedRewrites) {
  TempDir dir;
  auto path = write_hotword_file(dir.path(), {"alpha", "beta"});
  ASSERT_TRUE(path && *path);
  EXPECT_EQ(**path, dir / "parakeet" / "hotwords.txt");
  EXPECT_EQ(core::read_file(**path).value(), "alpha\nbeta\n");
  const auto stamp = std::filesystem::last_write_time(**path);
  ASSERT_TRUE(write_hotword_file(dir.path(), {"alpha", "beta"}));
  EXPECT_EQ(std::filesystem::last_write_time(**path), stamp);

  for (const char* stale : {"alpha\r\nbeta\r\n", "alpha\nbeta"}) {
    std::ofstream(**path, std::ios::binary) << stale;
    ASSERT_TRUE(write_hotword_file(dir.path(), {"alpha", "beta"}));
    EXPECT_EQ(core::read_file(**path).value(), "alpha\nbeta\n");
  }
  ASSERT_TRUE(write_hotword_file(dir.path(), {"b", "a", "b"}));
  EXPECT_EQ(core::read_file(**path).value(), "b\na\nb\n");
}

TEST(HotwordFile, ALineBreakInsideATermCannotAddHotwords) {
  TempDir dir;
  auto path = write_hotword_file(dir.path(), {"New\nYork", "a\r\nb"});
  ASSERT_TRUE(path && *path);
  EXPECT_EQ(core::read_file(**path).value(), "New York\na  b\n");
}

TEST(HotwordFile, EmptyListRemovesTheFile) {
  TempDir dir;
  auto none = write_hotword_file(dir.path(), {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(dir / "parakeet"));
  auto path = write_hotword_file(dir.path(), {"x"});
  ASSERT_TRUE(write_hotword_file(dir.path(), {}));
  EXPECT_FALSE(std::filesystem::exists(**path));
}

}  // namespace
}  // namespace tivro::asr
