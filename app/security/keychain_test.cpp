#include "app/security/keychain.h"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>

#include "app/platform/sim_secret_store.h"
#include "core/atomic_file.h"
#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::security::keychain {
namespace {

using platform::SimSecretStore;
using KC = SimSecretStore::Keychain;

constexpr const char* kSvc = "com.tivro.history";
constexpr const char* kAcct = "history_encryption";

// Does what the program's helper mode does, against the same simulated keychain.
class SimHelper final : public HelperRunner {
 public:
  explicit SimHelper(SimSecretStore& store) : store_(store) {}
  HelperRun run(HelperOp op, const ItemKey& key, std::stop_token) override {
    ++runs;
    if (fail_with) return {std::nullopt, *fail_with};
    EXPECT_EQ(store_.set_user_interaction_allowed(true), platform::kSecSuccess);
    platform::SecretItemQuery legacy{key.service, key.account, false, false};
    if (op == HelperOp::Delete) {
      auto s = store_.remove(legacy);
      return {s == 0 ? 0 : (s == platform::kSecItemNotFound ? 3 : 4), {}};
    }
    auto r = store_.copy_matching(legacy);
    if (r.status == platform::kSecItemNotFound) return {3, {}};
    if (r.status != 0) return {4, {}};
    platform::SecretItemQuery dp{key.service, key.account, true, false};
    if (store_.add(dp, r.data) == platform::kSecDuplicateItem) {
      EXPECT_EQ(store_.update(dp, r.data), platform::kSecSuccess);
    }
    return {0, {}};
  }
  std::atomic<int> runs{0};
  std::optional<std::string> fail_with;

 private:
  SimSecretStore& store_;
};

class KeychainTest : public ::testing::Test {
 protected:
  KeychainTest() { make(); }

  void make() {
    keychain.reset();
    helper = std::make_shared<SimHelper>(store);
    keychain = std::make_unique<Keychain>(store, KeychainOptions{dir.path(), &clock, helper});
  }
  // Lets the recovery thread through its start delay and waits until it has handled the queue.
  void run_recovery() {
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(keychain->wait_recovery_idle(std::chrono::seconds(10)));
  }
  std::filesystem::path marker_file() const { return dir.path() / kMarkerFileName; }

  testing::TempDir dir;
  core::SimClock clock;
  SimSecretStore store;
  std::shared_ptr<SimHelper> helper;
  std::unique_ptr<Keychain> keychain;
};

TEST_F(KeychainTest, AbsentItemGivesNoItemAndQueuesNothing) {
  auto got = keychain->get(kSvc, kAcct);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(keychain->queued_jobs().empty());
  EXPECT_FALSE(keychain->recovery_thread_running());
}

TEST_F(KeychainTest, SetGetRoundTripIncludingEmptyValue) {
  ASSERT_TRUE(keychain->set(kSvc, kAcct, "secret-1"));
  EXPECT_EQ(keychain->get(kSvc, kAcct).value(), std::optional<std::string>("secret-1"));
  ASSERT_TRUE(keychain->set(kSvc, kAcct, ""));  // overwrite goes through the duplicate path
  auto got = keychain->get(kSvc, kAcct);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, "");
  EXPECT_EQ(store.peek(KC::DataProtection, kSvc, kAcct), std::optional<std::string>(""));
  EXPECT_FALSE(store.peek(KC::DataProtection, "com.tivro._probe", "_dpk"));  // probe cleaned up
}

TEST_F(KeychainTest, ReadableLegacyItemMovesToDataProtectionKeychain) {
  store.put(KC::Legacy, kSvc, kAcct, "old");
  EXPECT_EQ(keychain->get(kSvc, kAcct).value(), std::optional<std::string>("old"));
  EXPECT_EQ(store.peek(KC::DataProtection, kSvc, kAcct), std::optional<std::string>("old"));
  EXPECT_FALSE(store.peek(KC::Legacy, kSvc, kAcct));
  EXPECT_EQ(store.prompts_shown(), 0);
}

TEST_F(KeychainTest, LegacyItemNeedingApprovalIsFetchedInTheBackground) {
  store.put(KC::Legacy, kSvc, kAcct, "guarded", /*needs_approval=*/true);
  std::atomic<int> hook_runs{0};
  keychain->install_recovery_hook([&] { ++hook_runs; });

  auto got = keychain->get(kSvc, kAcct);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (KeychainError{kNeedsApprovalError, -25308}));
  EXPECT_EQ(keychain->queued_jobs(), (std::vector<QueuedJob>{{{kSvc, kAcct}, HelperOp::Get}}));
  EXPECT_EQ(store.prompts_shown(), 0);  // the caller never waits on a prompt

  run_recovery();
  EXPECT_EQ(hook_runs.load(), 1);
  EXPECT_EQ(keychain->recovered_value({kSvc, kAcct}), std::optional<std::string>("guarded"));
  EXPECT_EQ(keychain->get(kSvc, kAcct).value(), std::optional<std::string>("guarded"));
  EXPECT_EQ(store.prompts_shown(), 1);
  // Fetched once: queueing again does nothing.
  keychain->queue_for_helper({kSvc, kAcct}, HelperOp::Get);
  EXPECT_TRUE(keychain->queued_jobs().empty());
}

TEST_F(KeychainTest, SetDropsAQueuedJobAndWins) {
  store.put(KC::Legacy, kSvc, kAcct, "guarded", true);
  ASSERT_FALSE(keychain->get(kSvc, kAcct));
  ASSERT_EQ(keychain->queued_jobs().size(), 1u);
  ASSERT_TRUE(keychain->set(kSvc, kAcct, "new"));
  EXPECT_TRUE(keychain->queued_jobs().empty());
  EXPECT_EQ(keychain->get(kSvc, kAcct).value(), std::optional<std::string>("new"));
  run_recovery();
  EXPECT_EQ(helper->runs.load(), 0);
}

TEST_F(KeychainTest, DeleteOfGuardedLegacyItemLeavesMarkerThatHidesIt) {
  store.put(KC::Legacy, kSvc, kAcct, "guarded", true);
  ASSERT_TRUE(keychain->remove(kSvc, kAcct));
  ASSERT_TRUE(keychain->remove(kSvc, kAcct));
  EXPECT_EQ(core::read_file(marker_file()).value(), R"([["com.tivro.history","history_encryption"]])");
  EXPECT_EQ(keychain->get(kSvc, kAcct).value(), std::nullopt);
  EXPECT_TRUE(store.peek(KC::Legacy, kSvc, kAcct));  // still there until the helper removes it

  run_recovery();
  EXPECT_FALSE(store.peek(KC::Legacy, kSvc, kAcct));
  EXPECT_FALSE(std::filesystem::exists(marker_file()));  // last marker gone: file deleted
}

TEST_F(KeychainTest, MarkersSurviveARestart) {
  store.put(KC::Legacy, kSvc, kAcct, "guarded", true);
  ASSERT_TRUE(keychain->remove(kSvc, kAcct));
  make();
  EXPECT_EQ(keychain->get(kSvc, kAcct).value(), std::nullopt);
}

TEST_F(KeychainTest, UnreadableMarkerFileBlocksUntilFixed) {
  struct Case {
    const char* content;
    bool blocked;
  };
  for (const Case& c :
       {Case{"not json", true}, Case{"{}", true}, Case{R"([["a"]])", true}, Case{"[]", false}}) {
    SCOPED_TRACE(c.content);
    make();
    ASSERT_TRUE(core::write_file_atomically(marker_file(), c.content));
    auto got = keychain->get(kSvc, kAcct);
    auto set = keychain->set(kSvc, kAcct, "x");
    if (c.blocked) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), (KeychainError{kMarkerError, -1}));
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().status, -1);
      EXPECT_FALSE(store.peek(KC::DataProtection, kSvc, kAcct));
      auto removed = keychain->remove(kSvc, kAcct);
      ASSERT_FALSE(removed);
      EXPECT_TRUE(removed.error().message.starts_with("could not record the pending delete: "));
      // Fixing the file ends the blockade without a restart.
      std::filesystem::remove(marker_file());
      EXPECT_TRUE(keychain->get(kSvc, kAcct));
    } else {
      EXPECT_TRUE(got);
      EXPECT_TRUE(set);
    }
    std::filesystem::remove(marker_file());
    (void)keychain->remove(kSvc, kAcct);
  }
}

TEST_F(KeychainTest, PrimitiveResultsMapToErrors) {
  ItemKey key{kSvc, kAcct};
  store.script_copy_kind(KC::DataProtection, platform::CopyResultKind::Null);
  EXPECT_EQ(keychain->copy_matching(key, true, false).error(),
            (KeychainError{"null result from SecItemCopyMatching", -1}));
  store.script_copy_kind(KC::DataProtection, platform::CopyResultKind::NotData);
  EXPECT_EQ(keychain->copy_matching(key, true, false).error(),
            (KeychainError{"unexpected CFType from SecItemCopyMatching", -2}));
  store.fail_next(KC::DataProtection, SimSecretStore::Op::Copy, -25291);
  auto err = keychain->copy_matching(key, true, false).error();
  EXPECT_EQ(err, (KeychainError{"OSStatus -25291", -25291}));
  EXPECT_EQ(err.display(), "keychain error -25291: OSStatus -25291");
  EXPECT_TRUE(keychain->delete_item(key, true, false));  // absent counts as deleted
}

TEST_F(KeychainTest, LegacyRequestsRestoreTheInteractionSetting) {
  ASSERT_EQ(store.set_user_interaction_allowed(true), platform::kSecSuccess);
  store.put(KC::Legacy, kSvc, kAcct, "v", true);
  EXPECT_FALSE(keychain->legacy_copy_silently({kSvc, kAcct}));
  bool allowed = false;
  ASSERT_EQ(store.user_interaction_allowed(allowed), platform::kSecSuccess);
  EXPECT_TRUE(allowed);
  EXPECT_EQ(keychain->legacy_delete_silently({kSvc, kAcct}).value(), LegacyDelete::NeedsApproval);
  EXPECT_EQ(keychain->legacy_delete_silently({kSvc, "absent"}).value(), LegacyDelete::Removed);
}

TEST_F(KeychainTest, HelperFailureGivesUpForTheSession) {
  helper->fail_with = "no answer before timeout";
  store.put(KC::Legacy, kSvc, kAcct, "guarded", true);
  ASSERT_FALSE(keychain->get(kSvc, kAcct));
  run_recovery();
  EXPECT_TRUE(keychain->given_up({kSvc, kAcct}));
  keychain->queue_for_helper({kSvc, kAcct}, HelperOp::Get);
  EXPECT_TRUE(keychain->queued_jobs().empty());
}

TEST_F(KeychainTest, WithoutDataProtectionEverythingStaysInLegacyAndNothingIsQueued) {
  store.set_data_protection_available(false);
  make();
  ASSERT_TRUE(keychain->set(kSvc, kAcct, "v"));
  EXPECT_EQ(store.peek(KC::Legacy, kSvc, kAcct), std::optional<std::string>("v"));
  store.put(KC::Legacy, kSvc, "guarded", "g", true);
  EXPECT_EQ(keychain->get(kSvc, "guarded").error().status, -25308);
  EXPECT_TRUE(keychain->queued_jobs().empty());
  EXPECT_FALSE(keychain->recovery_thread_running());
}

TEST_F(KeychainTest, RecoveryBeforeHookInstalledRunsHookOnceWhenInstalled) {
  keychain->run_recovery_hook();
  std::latch ran(1);
  std::atomic<int> runs{0};
  keychain->install_recovery_hook([&] {
    ++runs;
    ran.count_down();
  });
  ran.wait();
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(KeychainTest, FetchedValueIsDroppedWhenDeletedMeanwhile) {
  store.put(KC::Legacy, kSvc, kAcct, "guarded", true);
  ASSERT_FALSE(keychain->get(kSvc, kAcct));
  ASSERT_TRUE(keychain->markers().add({kSvc, kAcct}));
  run_recovery();
  EXPECT_FALSE(keychain->recovered_value({kSvc, kAcct}));
  EXPECT_FALSE(store.peek(KC::DataProtection, kSvc, kAcct));
  EXPECT_EQ(keychain->get(kSvc, kAcct).value(), std::nullopt);
}

}  // namespace
}  // namespace tivro::security::keychain
