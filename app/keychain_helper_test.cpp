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

// What the watchdog thread did: how many times it looked at its parent, and when it fired.
struct Observed {
  std::mutex mutex;
  std::condition_variable cv;
  int checks = 0;
  std::optional<core::Clock::time_point> fired_at;
};

TEST(KeychainHelperWatchdogTest, FiresWhenTheParentChangesOrTheLimitPasses) {
  using namespace std::chrono_literals;
  for (bool parent_goes : {true, false}) {
    SCOPED_TRACE(parent_goes);
    auto clock = std::make_shared<core::SimClock>();
    auto seen = std::make_shared<Observed>();
    auto parent = std::make_shared<std::atomic<int>>(42);
    const auto start = clock->now();
    auto parent_now = [parent, seen] {
      std::lock_guard lock(seen->mutex);
      ++seen->checks;
      seen->cv.notify_all();
      return parent->load();
    };
    start_watchdog(*clock, {}, 42, parent_now, [seen, clock] {
      std::lock_guard lock(seen->mutex);
      seen->fired_at = clock->now();
      seen->cv.notify_all();
    });
    std::optional<core::Clock::time_point> changed_at;
    for (int step = 0; step < 1000; ++step) {
      // One interval at a time: wait until the watchdog sleeps, move time, wait until it has looked.
      ASSERT_TRUE(clock->wait_for_waiters(1));
      int before;
      {
        std::lock_guard lock(seen->mutex);
        before = seen->checks;
      }
      if (parent_goes && step == 3) {
        parent->store(1);  // the parent ended; the helper was re-parented
        changed_at = clock->now();
      }
      clock->advance(500ms);
      std::unique_lock lock(seen->mutex);
      // After each wake the watchdog either looks at its parent and sleeps again, or fires (it fires
      // right after looking, so that moment is waited for when it is due to fire).
      const bool due = parent->load() != 42 || clock->now() - start >= 120s;
      ASSERT_TRUE(seen->cv.wait_for(lock, 10s, [&] {
        return due ? seen->fired_at.has_value() : seen->checks > before || seen->fired_at.has_value();
      }));
      if (seen->fired_at) break;
    }
    std::lock_guard lock(seen->mutex);
    ASSERT_TRUE(seen->fired_at.has_value());
    if (parent_goes) {
      EXPECT_EQ(*seen->fired_at - *changed_at, 500ms);
    } else {
      EXPECT_EQ(*seen->fired_at - start, 120s);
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
