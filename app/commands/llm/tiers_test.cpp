#include "app/commands/llm/tiers.h"

#include <gtest/gtest.h>

#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::commands::llm {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

const std::optional<MemoryInfo> kRoomy = MemoryInfo{32768, 16000, 50};

class TiersTest : public ::testing::Test {
 protected:
  core::SimClock clock;
  TierState state{clock};
};

TEST_F(TiersTest, RouteEligibilityFollowsSwitchesAndMemory) {
  struct Case {
    std::optional<MemoryInfo> memory;
    bool apple;
    Decision want;
  };
  std::vector<Case> cases = {
      {kRoomy, false, {false, "non_apple_silicon"}},
      {std::nullopt, true, {false, "no_memory_metrics"}},
      {MemoryInfo{16383, 8000, 0}, true, {false, "total_ram_below_threshold"}},
      {MemoryInfo{16384, 3071, 0}, true, {false, "available_ram_below_threshold"}},
      {MemoryInfo{16384, 3072, 0}, true, {true, "sufficient_headroom"}},
  };
  for (const auto& c : cases) EXPECT_EQ(state.high_tier_route_eligibility(c.memory, c.apple), c.want);
  {
    ScopedEnv a("TIVRO_LLM_FORCE_STANDARD_4B", "yes");
    ScopedEnv b("TIVRO_LLM_FORCE_HIGH_TIER", "1");
    EXPECT_EQ(state.high_tier_route_eligibility(kRoomy, true), (Decision{false, "forced_standard"}));
  }
  {
    ScopedEnv b("TIVRO_LLM_FORCE_HIGH_TIER", " ON ");
    EXPECT_EQ(state.high_tier_route_eligibility(std::nullopt, false), (Decision{true, "forced_high_tier"}));
  }
  ScopedEnv off("TIVRO_LLM_HIGH_TIER_ENABLED", "off");
  EXPECT_EQ(state.high_tier_route_eligibility(kRoomy, true), (Decision{false, "high_tier_disabled"}));
}

TEST_F(TiersTest, CooldownPausesTheHighTierAndAHugeValueDoesNotOverflow) {
  state.set_high_tier_cooldown("startup_failed");
  EXPECT_EQ(state.high_tier_route_eligibility(kRoomy, true).reason, "high_tier_cooldown_active");
  clock.advance(1800s);
  EXPECT_EQ(state.high_tier_route_eligibility(kRoomy, true).reason, "sufficient_headroom");
  EXPECT_FALSE(state.cooldown_deadline());
  {
    ScopedEnv zero("TIVRO_LLM_HIGH_TIER_COOLDOWN_SECS", "0");
    state.set_high_tier_cooldown("runtime_error");
    EXPECT_EQ(state.high_tier_route_eligibility(kRoomy, true).reason, "sufficient_headroom");
  }
  ScopedEnv huge("TIVRO_LLM_HIGH_TIER_COOLDOWN_SECS", "18446744073709551615");
  state.set_high_tier_cooldown("request_timeout");
  ASSERT_TRUE(state.cooldown_deadline());
  EXPECT_GT(*state.cooldown_deadline(), clock.now());  // far in the future, not wrapped into the past
  EXPECT_EQ(state.high_tier_route_eligibility(kRoomy, true).reason, "high_tier_cooldown_active");
}

TEST_F(TiersTest, StabilisationNeedsUptimeAndSpacedPasses) {
  Decision ok{true, "sufficient_headroom"};
  EXPECT_EQ(state.apply_high_tier_startup_stabilization(ok, true).reason, "startup_stabilizing");
  clock.advance(1s);  // within the 2 s pass interval: no new pass
  EXPECT_EQ(state.apply_high_tier_startup_stabilization(ok, true).reason, "startup_stabilizing");
  clock.advance(73s);
  EXPECT_EQ(state.apply_high_tier_startup_stabilization(ok, true).reason, "startup_stabilizing");  // 74 s up
  clock.advance(1s);
  EXPECT_EQ(state.apply_high_tier_startup_stabilization(ok, true), ok);
  EXPECT_EQ(state.apply_high_tier_startup_stabilization(ok, true), ok);  // complete for good
}

TEST_F(TiersTest, StabilisationPassesWithinTheIntervalCountOnceAndEnvIsCapped) {
  ScopedEnv passes("TIVRO_LLM_HIGH_TIER_STARTUP_STABILIZATION_REQUIRED_PASSES", "9");
  ScopedEnv interval("TIVRO_LLM_HIGH_TIER_STARTUP_STABILIZATION_PASS_INTERVAL_SECS", "60");
  EXPECT_EQ(stabilization_required_passes(), 6u);
  EXPECT_EQ(stabilization_pass_interval_secs(), 30u);
  ScopedEnv letters("TIVRO_LLM_HIGH_TIER_STARTUP_STABILIZATION_MIN_SECS", "abc");
  EXPECT_EQ(stabilization_min_secs(), 75u);
  Decision ok{true, "sufficient_headroom"};
  clock.advance(100s);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(state.apply_high_tier_startup_stabilization(ok, true).eligible);
    clock.advance(30s);
  }
  EXPECT_TRUE(state.apply_high_tier_startup_stabilization(ok, true).eligible);
}

TEST_F(TiersTest, InstallEligibilityLooksAtTheDisk) {
  ScopedEnv off("TIVRO_LLM_HIGH_TIER_STARTUP_STABILIZATION_ENABLED", "0");
  auto e = state.eligibility_with_inputs(kRoomy, true, true, 15360, true);
  EXPECT_TRUE(e.route_eligible);
  EXPECT_EQ(e.install_reason, "disk_ok");
  EXPECT_EQ(state.eligibility_with_inputs(kRoomy, true, true, 15359, true).install_reason,
            "disk_below_install_threshold");
  EXPECT_EQ(state.eligibility_with_inputs(kRoomy, true, false, 0, true).install_reason, "disk_space_unknown");
  auto no = state.eligibility_with_inputs(kRoomy, false, true, 99999, true);
  EXPECT_FALSE(no.install_eligible);
  EXPECT_EQ(no.install_reason, "non_apple_silicon");
  ScopedEnv forced("TIVRO_LLM_FORCE_HIGH_TIER", "true");
  auto f = state.eligibility_with_inputs(std::nullopt, false, false, 0, true);
  EXPECT_TRUE(f.install_eligible);
  EXPECT_EQ(f.install_reason, "forced_high_tier");
  EXPECT_TRUE(should_block_manual_high_tier_download(kHighModelId, no));
  EXPECT_FALSE(should_block_manual_high_tier_download(kStandardModelId, no));
}

TEST(TierMessages, ReasonsBecomeUserWords) {
  EXPECT_EQ(high_tier_route_unavailable_message("startup_stabilizing"),
            "Tivro is still checking this Mac for Qwen3.5 4B. Please try again shortly.");
  EXPECT_EQ(high_tier_route_unavailable_message("whatever"),
            "That model isn't available on this computer right now.");
  EXPECT_EQ(high_tier_install_unavailable_message("disk_below_install_threshold", true, 100),
            "Qwen3.5 4B needs at least 15 GB of free storage. Please free up space and try again.");
  EXPECT_EQ(high_tier_install_unavailable_message("disk_space_unknown", true, 2560),
            "Tivro detected about 2.5 GB free but couldn't verify installation storage yet. Please try again "
            "shortly.");
  EXPECT_EQ(high_tier_install_unavailable_message("disk_space_unknown", false, 0),
            "Tivro couldn't verify free storage yet. Please try again shortly.");
  EXPECT_EQ(local_tier_for_model_id("Qwen3-4b-instruct-2507-q4_k_m"), std::nullopt);
  EXPECT_EQ(local_tier_for_model_id(kHighModelId), LocalLlmTier::High);
}

}  // namespace
}  // namespace tivro::commands::llm
