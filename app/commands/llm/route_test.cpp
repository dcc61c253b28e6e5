#include "app/commands/llm/route.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::commands::llm {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using tivro::llm::RewriteMode;

const std::optional<MemoryInfo> kRoomy = MemoryInfo{32768, 16000, 50};

class RouteTest : public ::testing::Test {
 protected:
  RouteTest() {
    env.models_dir = dir.path();
    env.apple_silicon = [] { return true; };
    env.tiers = &tiers;
    env.guard = &guard;
    env.cloud_acceleration = [this] { return cloud; };
    env.try_begin_calibration_run =
        [this](const std::string& phase) -> std::expected<CalibrationRunGuard, CalibrationIdentity> {
      if (calibration_busy) return std::unexpected(CalibrationIdentity{"other", "run-9", "x"});
      ++runs;
      return CalibrationRunGuard{{"local_llm_tier", "run-" + std::to_string(runs), phase}, nullptr};
    };
  }
  void download(std::string_view id) {
    auto p = dir / (std::string(id) + ".gguf");
    std::ofstream(p).put('x');
    std::filesystem::resize_file(p, 1'048'577);
  }

  ScopedEnv no_stabilisation{"TIVRO_LLM_HIGH_TIER_STARTUP_STABILIZATION_ENABLED", "off"};
  testing::TempDir dir;
  core::SimClock clock;
  TierState tiers{clock};
  HighTierSpeedGuard guard;
  RouteEnvironment env;
  bool cloud = false;
  bool calibration_busy = false;
  int runs = 0;
};

TEST_F(RouteTest, BaseRouteFollowsEligibilityAndDownloads) {
  auto r = resolve_local_llm_route(env, kRoomy);
  EXPECT_EQ(r.reason, "high_models_not_downloaded");
  EXPECT_EQ(r.tier, LocalLlmTier::High);
  EXPECT_FALSE(r.model_id);
  EXPECT_EQ(resolve_local_llm_route(env, std::nullopt).reason, "standard_model_not_downloaded");
  std::ofstream(dir / "qwen3-4b-instruct-2507-q4_k_m.gguf") << "tiny";  // 1 MiB or less is not downloaded
  EXPECT_EQ(resolve_local_llm_route(env, std::nullopt).reason, "standard_model_not_downloaded");
  download(kStandardModelId);
  EXPECT_EQ(resolve_local_llm_route(env, kRoomy).reason, "high_models_not_ready");
  EXPECT_EQ(resolve_local_llm_route(env, std::nullopt).reason, "no_memory_metrics");
  download(kHighModelId);
  r = resolve_local_llm_route(env, kRoomy);
  EXPECT_EQ(r.tier, LocalLlmTier::High);
  EXPECT_EQ(r.model_id, kHighModelId);
  EXPECT_EQ(r.reason, "sufficient_headroom");
}

TEST_F(RouteTest, StartupSamplesGoToTheStandardTierFirstThenTheHighTier) {
  download(kStandardModelId);
  download(kHighModelId);
  std::vector<std::string> reasons;
  for (int i = 0; i < 7; ++i) {
    auto r = resolve_local_llm_route_for_request(env, kRoomy, RewriteMode::Clean, 150);
    reasons.push_back(r.route.reason);
    if (r.record_sample) {
      EXPECT_TRUE(r.calibration_run);
      guard.record_local_llm_speed_sample(r.route.tier, 1000, 150, RewriteMode::Clean, true, true,
                                          r.calibration_run->identity);
    }
  }
  std::vector<std::string> want = {"speed_guard_startup_sample_standard",
                                   "speed_guard_startup_sample_standard",
                                   "speed_guard_startup_sample_standard",
                                   "speed_guard_startup_sample_high",
                                   "speed_guard_startup_sample_high",
                                   "speed_guard_startup_sample_high",
                                   "sufficient_headroom"};
  EXPECT_EQ(reasons, want);
  // Never sampled: other modes and short inputs.
  EXPECT_FALSE(resolve_local_llm_route_for_request(env, kRoomy, RewriteMode::SlackTags, 500).startup_sample);
}

TEST_F(RouteTest, ARefusedCalibrationRunKeepsTheBaseRoute) {
  download(kStandardModelId);
  download(kHighModelId);
  calibration_busy = true;
  auto r = resolve_local_llm_route_for_request(env, kRoomy, RewriteMode::Clean, 150);
  EXPECT_EQ(r.route.reason, "sufficient_headroom");
  EXPECT_FALSE(r.record_sample);
  EXPECT_FALSE(resolve_local_llm_route_for_request(env, kRoomy, RewriteMode::Assistant, 500).startup_sample);
  EXPECT_FALSE(resolve_local_llm_route_for_request(env, kRoomy, RewriteMode::Clean, 119).startup_sample);
}

TEST_F(RouteTest, CloudAccelerationAndSessionPins) {
  download(kStandardModelId);
  download(kHighModelId);
  cloud = true;
  EXPECT_EQ(resolve_local_llm_route_for_request(env, kRoomy, RewriteMode::Clean, 150).route.reason,
            "cloud_accel_prefers_standard");
  EXPECT_EQ(resolve_local_llm_route_for_session_pin(env, kRoomy, "note").reason,
            "cloud_accel_prefers_standard");
  {
    ScopedEnv forced("TIVRO_LLM_FORCE_HIGH_TIER", "1");
    EXPECT_EQ(resolve_local_llm_route_for_request(env, kRoomy, RewriteMode::Clean, 150).route.tier,
              LocalLlmTier::High);
    EXPECT_EQ(resolve_local_llm_route_for_session_pin(env, kRoomy, "clean").tier, LocalLlmTier::High);
  }
  cloud = false;
  EXPECT_EQ(resolve_local_llm_route_for_session_pin(env, kRoomy, "Message ").reason,
            "short_latency_session_pin_default");
  EXPECT_EQ(resolve_local_llm_route_for_session_pin(env, kRoomy, "note").tier, LocalLlmTier::High);
  guard.with_state([](auto& s) {
    s.startup_complete = true;
    s.demoted[1] = true;
    s.demoted_for_session = true;
    return 0;
  });
  EXPECT_EQ(resolve_local_llm_route_for_session_pin(env, kRoomy, "note").reason,
            "speed_guard_demoted_session");
  // A standard base route is never changed by the pin.
  EXPECT_EQ(resolve_local_llm_route_for_session_pin(env, std::nullopt, "note").reason, "no_memory_metrics");
  EXPECT_EQ(draft_model_for_target_model(std::string(kHighModelId), std::string("draft")), std::nullopt);
}

}  // namespace
}  // namespace tivro::commands::llm
