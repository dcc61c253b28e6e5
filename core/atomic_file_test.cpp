#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tivro::core {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  auto path = dir / "preferences.json";
  ASSERT_TRUE(write_file_atomically(path, "first version, longer").has_value());
  ASSERT_TRUE(write_file_atomically(path, "second").has_value());
  EXPECT_EQ(read_file(path).value(), "second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"preferences.json"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, ConcurrentWritersNeverTearTheFile) {
  testing::TempDir dir;
  auto path = dir / "state.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      std::string body(4096, static_cast<char>('a' + w));
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_file_atomically(path, body).has_value());
    });
  }
  for (auto& t : writers) t.join();
  auto body = read_file(path).value();
  ASSERT_EQ(body.size(), 4096u);
  EXPECT_EQ(body, std::string(4096, body[0]));
  EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

TEST(AtomicFile, FailuresAreValuesAndTheOldFileSurvives) {
  testing::TempDir dir;
  auto missing_dir = dir / "no-such-folder" / "x.json";
  auto w = write_file_atomically(missing_dir, "x");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().code, ENOENT);

  auto r = read_file(dir / "absent.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ENOENT);

  // A target that is a folder cannot be replaced; the rename fails and nothing is left behind.
  fs::create_directory(dir / "taken");
  fs::create_directory(dir / "taken" / "inner");
  ASSERT_FALSE(write_file_atomically(dir / "taken", "x").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace tivro::core
