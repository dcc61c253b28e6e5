#include "app/keychain_helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/platform/sim_secret_store.h"
#include "core/sim_clock.h"

namespace tivro::keychain_helper {
namespace {
using platform::SimSecretStore;
using KC = SimSecretStore::Keychain;

TEST(KeychainHelperArgsTest, Table) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<int> exit;  // none: normal start; 0: parsed
  };
  const std::string flag = kFlag;
  for (const auto& c : std::vector<Case>{
           {{"tivro"}, std::nullopt},
           {{"tivro", "--other"}, std::nullopt},
           {{"tivro", flag, "migrate", "com.tivro.auth"}, 2},
           {{"tivro", flag, "migrate", "org.example.auth", "a"}, 2},
           {{"tivro", flag, "migrate", "com.tivro", "a"}, 2},
           {{"tivro", flag, "MIGRATE", "com.tivro.auth", "a"}, 2},
           {{"tivro", flag, "migrate", "com.tivro.unknown", "a"}, 2},
           {{"tivro", flag, "migrate", "com.tivro.auth", "a", "extra"}, 0},
           {{"tivro", flag, "delete-legacy", "com.tivro.history", ""}, 0},
       }) {
    auto parsed = parse_args(c.argv);
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    if (!c.exit) {
      EXPECT_FALSE(parsed.has_value());
    } else if (*c.exit == 0) {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_TRUE(std::holds_alternative<HelperArgs>(*parsed));
    } else {
      ASSERT_TRUE(parsed.has_value());
      ASSERT_TRUE(std::holds_alternative<int>(*parsed));
      EXPECT_EQ(std::get<int>(*parsed), *c.exit);
    }
  }
}

class KeychainHelperRunTest : public ::testing::Test {
 protected:
  void SetUp() override { store.set_data_protection_available(true); }
  SimSecretStore store;
  HelperArgs migrate{"migrate", "com.tivro.auth", "session"};
  HelperArgs remove{"delete-legacy", "com.tivro.auth", "session"};
};

TEST_F(KeychainHelperRunTest, MigrateMovesTheLegacyItem) {
  store.put(KC::Legacy, "com.tivro.auth", "session", "secret-bytes");
  EXPECT_EQ(run_helper(migrate, store), 0);
  EXPECT_EQ(store.peek(KC::DataProtection, "com.tivro.auth", "session"), "secret-bytes");
  EXPECT_EQ(store.peek(KC::Legacy, "com.tivro.auth", "session"), std::nullopt);
}

TEST_F(KeychainHelperRunTest, MigrateKeepsAnExistingItemAndStillRemovesTheLegacyOne) {
  store.put(KC::Legacy, "com.tivro.auth", "session", "old");
  store.put(KC::DataProtection, "com.tivro.auth", "session", "current");
  EXPECT_EQ(run_helper(migrate, store), 0);
  EXPECT_EQ(store.peek(KC::DataProtection, "com.tivro.auth", "session"), "current");
  EXPECT_EQ(store.peek(KC::Legacy, "com.tivro.auth", "session"), std::nullopt);
}

TEST_F(KeychainHelperRunTest, MigrateFailures) {
  EXPECT_EQ(run_helper(migrate, store), 3) << "no legacy item";
  EXPECT_EQ(store.peek(KC::DataProtection, "com.tivro.auth", "session"), std::nullopt);

  store.put(KC::Legacy, "com.tivro.auth", "session", "bytes");
  store.fail_next(KC::Legacy, SimSecretStore::Op::Copy, -25293);
  EXPECT_EQ(run_helper(migrate, store), 4);

  store.fail_next(KC::DataProtection, SimSecretStore::Op::Add, -34018);
  EXPECT_EQ(run_helper(migrate, store), 4);
  EXPECT_EQ(store.peek(KC::Legacy, "com.tivro.auth", "session"), "bytes")
      << "a failed add leaves the legacy item";
}

TEST_F(KeychainHelperRunTest, DeleteLegacy) {
  EXPECT_EQ(run_helper(remove, store), 0) << "no such item";
  store.put(KC::Legacy, "com.tivro.auth", "session", "bytes");
  EXPECT_EQ(run_helper(remove, store), 0);
  EXPECT_EQ(store.peek(KC::Legacy, "com.tivro.auth", "session"), std::nullopt);
  store.put(KC::Legacy, "com.tivro.auth", "session", "bytes");
  store.fail_next(KC::Legacy, SimSecretStore::Op::Remove, -25293);
  EXPECT_EQ(run_helper(remove, store), 4);
}

struct Fired {
  std::mutex mutex;
  std::optional<core::Clock::time_point> at;
};

TEST(KeychainHelperWatchdogTest, FiresWhenTheParentChangesOrTheLimitPasses) {
  using namespace std::chrono_literals;
  for (bool parent_goes : {true, false}) {
    SCOPED_TRACE(parent_goes);
    auto clock = std::make_shared<core::SimClock>();
    auto fired = std::make_shared<Fired>();
    auto parent = std::make_shared<std::atomic<int>>(42);
    const auto start = clock->now();
    start_watchdog(
        *clock, {}, 42, [parent] { return parent->load(); },
        [fired, clock] {
          std::lock_guard lock(fired->mutex);
          fired->at = clock->now();
        });
    auto has_fired = [&] {
      std::lock_guard lock(fired->mutex);
      return fired->at.has_value();
    };
    std::optional<core::Clock::time_point> changed_at;
    for (int step = 0; step < 1000 && !has_fired(); ++step) {
      clock->wait_for_waiters(1, 50ms);
      if (parent_goes && step == 3) {
        parent->store(1);  // the parent ended; the helper was re-parented
        changed_at = clock->now();
      }
      clock->advance(500ms);
    }
    ASSERT_TRUE(has_fired());
    if (parent_goes) {
      EXPECT_LE(*fired->at - *changed_at, 1s);
    } else {
      EXPECT_GE(*fired->at - start, 120s);
    }
  }
}

TEST(KeychainHelperParentTest, OnlyTheProgramItselfMayStartTheHelper) {
  // The test binary's parent is a shell or the test runner, never this same executable.
  EXPECT_FALSE(parent_is_same_program(getppid()));
  EXPECT_TRUE(parent_is_same_program(getpid()));
}

}  // namespace
}  // namespace tivro::keychain_helper
