#include "app/llm/sidecar_orchestrator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::llm {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

class OrchestratorUnitTest : public ::testing::Test {
 protected:
  OrchestratorDeps deps() {
    OrchestratorDeps d;
    d.clock = &clock;
    d.gate = &gate;
    d.executable_dir = dir / "no-program-here";
    d.vm_stats = [] { return std::nullopt; };
    return d;
  }
  void touch(const std::string& name) { std::ofstream(dir / "models" / name) << "gguf"; }

  TempDir dir;
  core::SimClock clock;
  BackgroundLlmGate gate{clock};
};

TEST_F(OrchestratorUnitTest, EmptyOrMissingModelsFolderUsesThePlaceholderAndStartsNothing) {
  LlamaCppSidecarOrchestrator missing(dir / "models", deps());
  EXPECT_FALSE(missing.models_available());
  EXPECT_EQ(missing.server().config().model_path, dir / "models" / "placeholder.gguf");
  EXPECT_FALSE(missing.current_model_id());
  EXPECT_TRUE(missing.start_failed());  // no server executable here
  EXPECT_TRUE(missing.start());
  EXPECT_FALSE(missing.server().has_process());

  std::filesystem::create_directories(dir / "models");
  touch("placeholder.gguf");
  LlamaCppSidecarOrchestrator placeholder(dir / "models", deps());
  EXPECT_TRUE(placeholder.models_available());
  EXPECT_FALSE(placeholder.current_model_id());
}

TEST_F(OrchestratorUnitTest, ConstructionChoosesAFreshKeyPortAndFourKContext) {
  std::filesystem::create_directories(dir / "models");
  touch("qwen3-4b-instruct-2507-q4_k_m.gguf");
  LlamaCppSidecarOrchestrator o(dir / "models", deps());
  EXPECT_EQ(o.current_model_id(), "qwen3-4b-instruct-2507-q4_k_m");
  const auto& c = o.server().config();
  EXPECT_EQ(c.ctx_size, 4096u);
  EXPECT_EQ(c.host, "127.0.0.1");
  ASSERT_TRUE(c.api_key);
  EXPECT_EQ(c.api_key->size(), 48u);
  EXPECT_EQ(o.http().api_key(), c.api_key);
  EXPECT_EQ(o.http().origin(), "http://127.0.0.1:" + std::to_string(c.port));
  EXPECT_NE(c.port, 0);
  LlamaCppSidecarOrchestrator other(dir / "models", deps());
  EXPECT_NE(other.server().config().api_key, c.api_key);
}

TEST_F(OrchestratorUnitTest, ApiKeysAreAlphanumericAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = generate_api_key();
    ASSERT_EQ(key.size(), 48u);
    for (char ch : key) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(OrchestratorUnitTest, ModelIdsThatLeaveTheModelsFolderAreRefused) {
  for (const char* bad : {"../secret", "a/b", "..", ".hidden", "", "x/../../y", "name with space"}) {
    EXPECT_FALSE(is_valid_model_id(bad)) << bad;
  }
  for (const char* good : {"qwen3-4b-instruct-2507-q4_k_m", "gemma_3.270m"})
    EXPECT_TRUE(is_valid_model_id(good));
  std::filesystem::create_directories(dir / "models");
  std::ofstream(dir / "outside.gguf") << "x";
  LlamaCppSidecarOrchestrator o(dir / "models", deps());
  auto r = o.resolve_gguf_model_path("../outside");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            (OrchestratorError{OrchestratorErrorKind::ModelNotFound, "Model not found: ../outside"}));
  EXPECT_EQ(o.resolve_draft_model_path(std::string("../outside")).error(),
            (OrchestratorError{OrchestratorErrorKind::ModelNotFound, "Draft model not found: ../outside"}));
  EXPECT_EQ(o.select_model("../outside").error().message, "Model not found: ../outside");
}

TEST_F(OrchestratorUnitTest, KeepAliveComesFromTheEnvironment) {
  struct Case {
    const char* value;
    std::chrono::seconds want;
  };
  for (auto [value, want] : {Case{" 120 ", 120s}, Case{"abc", 60s}, Case{"-5", 60s}, Case{"0", 0s}}) {
    ScopedEnv env("TIVRO_LLM_KEEPALIVE_SECS", value);
    LlamaCppSidecarOrchestrator o(dir / "models", deps());
    EXPECT_EQ(o.keepalive(), want) << value;
  }
}

TEST_F(OrchestratorUnitTest, AdmissionAllowsThirtyPerFixedMinuteWindow) {
  LlamaCppSidecarOrchestrator o(dir / "models", deps());
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(o.begin_request()) << i;
  auto busy = o.begin_request();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(), "Server error: LLM sidecar is busy, please try again in a moment");
  EXPECT_EQ(o.in_flight(), 30u);
  clock.advance(60s);
  EXPECT_TRUE(o.begin_request());
  for (int i = 0; i < 40; ++i) o.end_request();
  EXPECT_EQ(o.in_flight(), 0u);
}

TEST_F(OrchestratorUnitTest, IdlePollIntervalFollowsTheKeepAlive) {
  struct Case {
    std::chrono::nanoseconds keepalive;
    std::chrono::seconds want;
  };
  std::vector<Case> cases = {{0s, 60s},  {1s, 5s},    {10s, 5s},      {12s, 6s},  {60s, 30s},
                             {61s, 30s}, {600s, 30s}, {59900ms, 29s}, {500ms, 5s}};
  for (auto [k, want] : cases) EXPECT_EQ(LlamaCppSidecarOrchestrator::idle_poll_interval_for(k), want);
}

TEST_F(OrchestratorUnitTest, RecordingMarksPauseAndResumeBackgroundWork) {
  LlamaCppSidecarOrchestrator o(dir / "models", deps());
  clock.advance(5s);
  o.mark_recording_active();
  EXPECT_TRUE(o.recording_active());
  EXPECT_EQ(gate.blocked_reason(), "recording");
  o.mark_recording_inactive();
  EXPECT_EQ(gate.blocked_reason(), "settle");
  EXPECT_TRUE(o.is_recently_active());
  clock.advance(60s);
  EXPECT_FALSE(o.is_recently_active());
}

TEST_F(OrchestratorUnitTest, ResolvedModelTypeIsQwenWhenAnyIdNamesQwen) {
  std::filesystem::create_directories(dir / "models");
  touch("gemma-3-1b.gguf");
  LlamaCppSidecarOrchestrator o(dir / "models", deps());
  EXPECT_EQ(o.resolve_model_type("gemma-3-1b", std::nullopt), ModelType::Unknown);
  EXPECT_EQ(o.resolve_model_type("gemma-3-1b", std::string("qwen3p5-4b-instruct-q4_k_m")), ModelType::Qwen3);
  EXPECT_EQ(o.resolve_model_type("qwen3-4b-instruct-2507-q4_k_m", std::nullopt), ModelType::Qwen3);
}

}  // namespace
}  // namespace tivro::llm
