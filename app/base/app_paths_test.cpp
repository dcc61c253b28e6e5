#include "app/base/app_paths.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace tivro::app_paths {
namespace {
namespace fs = std::filesystem;

class AppPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_for_tests(); }
  void TearDown() override { testing::reset_for_tests(); }
  tivro::testing::TempDir tmp;
  tivro::testing::ScopedEnv xdg{"XDG_DATA_HOME", tmp.path().c_str()};
};

TEST_F(AppPathsTest, BaseFolderFollowsXdgElseHome) {
  EXPECT_EQ(base_data_dir(), tmp.path());
  {
    tivro::testing::ScopedEnv relative("XDG_DATA_HOME", "relative/dir");
    tivro::testing::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(base_data_dir(), fs::path("/home/someone/.local/share"));
  }
  {
    // No HOME: the user database still knows this user's home folder; never a relative path.
    tivro::testing::ScopedEnv unset_xdg("XDG_DATA_HOME", nullptr);
    tivro::testing::ScopedEnv unset_home("HOME", nullptr);
    auto base = resolve_base_data_dir();
    ASSERT_TRUE(base.has_value()) << base.error().message;
    EXPECT_TRUE(base->is_absolute());
  }
}

TEST_F(AppPathsTest, ExistingFolderPrefersPrimaryName) {
  struct Case {
    bool primary;
    bool capitalised;
    const char* expected;
  };
  for (auto c : {Case{true, true, "tivro"}, Case{false, true, "Tivro"}, Case{false, false, "tivro"}}) {
    fs::remove_all(tmp / "tivro");
    fs::remove_all(tmp / "Tivro");
    if (c.primary) fs::create_directory(tmp / "tivro");
    if (c.capitalised) fs::create_directory(tmp / "Tivro");
    EXPECT_EQ(existing_data_dir(), tmp / c.expected);
    EXPECT_EQ(app_data_dir(), tmp / c.expected);
    EXPECT_EQ(primary_data_dir(), tmp / "tivro");
  }
  EXPECT_EQ(data_dir_candidates(), (std::vector<fs::path>{tmp / "tivro", tmp / "Tivro"}));
}

TEST_F(AppPathsTest, FixedFolderKeepsTheFirstValue) {
  tivro::testing::LogCapture logs;
  fix_app_data_dir(tmp / "first");
  fix_app_data_dir(tmp / "first");
  EXPECT_FALSE(logs.contains("already fixed"));
  fix_app_data_dir(tmp / "second");
  EXPECT_EQ(logs.count("App data directory already fixed; keeping the first value"), 1u);
  EXPECT_EQ(app_data_dir(), tmp / "first");
  EXPECT_EQ(embedding_models_dir(), tmp / "first" / "embedding-models");
}

TEST_F(AppPathsTest, ContentFolderNeedsAnOpenAccount) {
  EXPECT_EQ(require_content_dir().error().message, "No account is open.");
  EXPECT_EQ(require_content_dir().error().kind, PathErrorKind::NoAccount);
  set_content_dir(tmp / "acct");
  EXPECT_EQ(require_content_dir().value(), tmp / "acct");
  set_content_dir(std::nullopt);
  EXPECT_EQ(require_content_dir().error().message, "No account is open.");
  EXPECT_FALSE(content_dir().has_value());
}

}  // namespace
}  // namespace tivro::app_paths
