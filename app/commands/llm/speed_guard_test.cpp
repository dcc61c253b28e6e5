#include "app/commands/llm/speed_guard.h"

#include <gtest/gtest.h>

namespace tivro::commands::llm {
namespace {

using tivro::llm::RewriteMode;

TEST(SpeedGuard, BucketsSamplesAndPercentile) {
  EXPECT_EQ(speed_bucket(220), 0u);
  EXPECT_EQ(speed_bucket(221), 1u);
  EXPECT_EQ(speed_bucket(700), 1u);
  EXPECT_EQ(speed_bucket(701), 2u);
  EXPECT_EQ(speed_sample_ms_per_1k(0, 200), 1u);
  EXPECT_EQ(speed_sample_ms_per_1k(600000, 200), 120000u);
  EXPECT_EQ(speed_sample_ms_per_1k(1234, 1000), 1234u);
  EXPECT_EQ(speed_sample_ms_per_1k(1001, 2000), 501u);
  EXPECT_EQ(speed_sample_ms_per_1k(UINT64_MAX, 3), 120000u);
  EXPECT_EQ(speed_guard_p75({5, 1, 3}), 5u);
  EXPECT_EQ(speed_guard_p75({1, 2, 3, 4}), 3u);
  EXPECT_EQ(speed_guard_p75({}), std::nullopt);
}

TEST(SpeedGuard, StartupCompletesOnTheLastSampleAndDemotionHasHysteresis) {
  HighTierSpeedGuard guard;
  auto rec = [&](LocalLlmTier tier, std::uint64_t ms, std::uint64_t chars, bool startup) {
    guard.record_local_llm_speed_sample(tier, ms, chars, RewriteMode::Clean, startup, true, std::nullopt);
  };
  rec(LocalLlmTier::Standard, 1000, 50, true);   // startup samples accept short inputs
  rec(LocalLlmTier::Standard, 1000, 50, false);  // a steady sample of 50 characters is not recorded
  EXPECT_EQ(guard.with_state([](auto& s) { return s.windows[0][0].size(); }), 1u);
  rec(LocalLlmTier::Standard, 5000, 1000, true);
  rec(LocalLlmTier::Standard, 5000, 1000, true);
  for (int i = 0; i < 2; ++i) rec(LocalLlmTier::High, 14000, 1000, true);
  EXPECT_FALSE(guard.with_state([](auto& s) { return s.startup_complete; }));
  rec(LocalLlmTier::High, 14000, 1000, true);
  EXPECT_TRUE(guard.with_state([](auto& s) { return s.startup_complete; }));
  // Long bucket: high 14000 vs standard only two samples: not enough data yet, so not demoted.
  EXPECT_FALSE(guard.with_state([](auto& s) { return s.demoted[2]; }));
  rec(LocalLlmTier::Standard, 5000, 1000, false);  // third standard sample: ratio 2.8, delta 9000
  EXPECT_TRUE(guard.with_state([](auto& s) { return s.demoted[2] && s.demoted_for_session; }));
  // Inside the band between the promote and demote ratios the flag keeps its value.
  for (int i = 0; i < 12; ++i) rec(LocalLlmTier::High, 8750, 1000, false);
  EXPECT_TRUE(guard.with_state([](auto& s) { return s.demoted[2]; }));
  // At a ratio of 1.7 the demotion is lifted.
  for (int i = 0; i < 12; ++i) rec(LocalLlmTier::High, 8500, 1000, false);
  EXPECT_FALSE(guard.with_state([](auto& s) { return s.demoted[2] || s.demoted_for_session; }));
}

TEST(SpeedGuard, SmallAbsoluteGapsNeverDemote) {
  HighTierSpeedGuard::State s;
  for (int i = 0; i < 3; ++i) {
    s.windows[1][0].push_back(1300);
    s.windows[0][0].push_back(1000);
  }
  HighTierSpeedGuard::evaluate_bucket(s, 0, "steady_state_sample", false);
  EXPECT_FALSE(s.demoted[0]);  // ratio 1.3 but delta 300 < 900
}

}  // namespace
}  // namespace tivro::commands::llm
