#include "app/accounts/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/base/app_paths.h"
#include "app/platform/sim_app_host.h"
#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::accounts::startup {
namespace {
namespace fs = std::filesystem;

class LifetimeLockTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_for_tests(); }
  void TearDown() override {
    testing::reset_for_tests();
    app_paths::testing::reset_for_tests();
  }
  tivro::testing::TempDir tmp;
  core::SimClock clock;
};

TEST_F(LifetimeLockTest, OutcomesOfOneAttempt) {
  OsGate gate{kBundleIdentifier, lifetime_lock_path(tmp / "data")};
  EXPECT_EQ(gate.lock_path, tmp / "data" / "tivro.lock");
  auto first = acquire_lifetime_lock(gate, {}, clock);
  ASSERT_TRUE(std::holds_alternative<LockAcquired>(first)) << outcome_text(first);
  EXPECT_TRUE(std::holds_alternative<LockBusy>(acquire_lifetime_lock(gate, {}, clock)));
  EXPECT_EQ(gate.try_lock().error().kind, StartupErrorKind::Busy);

  OsGate no_parent{kBundleIdentifier, "tivro.lock"};
  auto failed = acquire_lifetime_lock(no_parent, {}, clock);
  ASSERT_TRUE(std::holds_alternative<LockFailed>(failed));
  EXPECT_EQ(outcome_text(failed), "no lock directory");

  fs::create_directories(tmp / "file-not-dir");
  std::ofstream(tmp / "blocker") << "x";
  OsGate under_file{kBundleIdentifier, tmp / "blocker" / "tivro.lock"};
  EXPECT_TRUE(std::holds_alternative<LockFailed>(acquire_lifetime_lock(under_file, {}, clock)));
  ::close(std::get<LockAcquired>(first).fd);
}

TEST_F(LifetimeLockTest, LeftoverLockFileIsTakenAtOnceAndNotChanged) {
  fs::create_directories(tmp / "data");
  std::ofstream(tmp / "data" / "tivro.lock") << "left by a crashed process";
  OsGate gate{kBundleIdentifier, lifetime_lock_path(tmp / "data")};
  auto outcome = acquire_lifetime_lock(gate, {}, clock);
  ASSERT_TRUE(std::holds_alternative<LockAcquired>(outcome));
  std::ifstream in(tmp / "data" / "tivro.lock");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "left by a crashed process");
  EXPECT_TRUE(keep_lifetime_lock(std::get<LockAcquired>(outcome).fd));
  // A second descriptor is closed, the first one kept.
  auto again = OsGate{kBundleIdentifier, tmp / "other.lock"}.try_lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(keep_lifetime_lock(*again));
  EXPECT_TRUE(holds_lifetime_lock());
}

TEST_F(LifetimeLockTest, BootstrapTriesOnceMoreFixesTheFolderAndCleansWindowState) {
  fs::create_directories(tmp / "data");
  std::ofstream(tmp / "data" / ".window-state.json") << R"({"main":{"x":1},"recording-overlay":{"x":2}})";
  auto host = platform::SimAppHost::create();
  bool created = false;
  std::optional<fs::path> logs;
  BootstrapHandOff handoff{tmp / "data",
                           LockBusy{},
                           false,
                           &clock,
                           [&](const fs::path& p) { logs = p; },
                           [&](platform::AppHost&) { created = true; }};
  ASSERT_TRUE(bootstrap_gate(*host, handoff).has_value());
  EXPECT_TRUE(process_exclusion_proven()) << "the bootstrap's own attempt won the free lock";
  EXPECT_TRUE(created);
  EXPECT_EQ(logs, tmp / "data" / "logs");
  EXPECT_EQ(app_paths::app_data_dir(), tmp / "data");
  std::ifstream in(tmp / "data" / ".window-state.json");
  auto state = platform::Json::parse(in);
  EXPECT_TRUE(state.contains("main"));
  EXPECT_FALSE(state.contains("recording-overlay"));
}

}  // namespace
}  // namespace tivro::accounts::startup
