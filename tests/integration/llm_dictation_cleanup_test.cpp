// The first dictation cleaned up end to end on the local model: route, admission, context, stream,
// output clean-up and timing, with the stand-in server as a real child process.

#include <gtest/gtest.h>

#include "app/commands/llm/local_post_process.h"
#include "core/sim_clock.h"
#include "tests/integration/llm_fake_server.h"

namespace tivro::commands::llm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeScenario;
using testing::TempDir;

class DictationCleanupTest : public ::testing::Test {
 protected:
  DictationCleanupTest() {
    auto models = dir / "llm-models";
    std::filesystem::create_directories(models);
    auto model = models / (std::string(kStandardModelId) + ".gguf");
    testing::write_model_file(model);
    std::filesystem::resize_file(model, 2 * 1024 * 1024);
    route_env.models_dir = models;
    route_env.tiers = &tiers;
    route_env.guard = &guard;
    tivro::llm::OrchestratorDeps d;
    d.runtime = &runtime;
    d.gate = &gate;
    d.executable_dir = testing::resource_bin_dir().parent_path().parent_path() / "tests";
    d.vm_stats = [] { return std::nullopt; };
    d.server_options.probe_interval = 20ms;
    d.ready_grace = 500ms;
    slot.lock().store(std::make_unique<tivro::llm::SidecarLlmOrchestrator>(models, d));
    services.facade = &slot;
    services.runtime = &runtime;
    services.clock = &core::system_clock();
    services.route = &route_env;
    services.assembly = &assembly;
  }

  // The request is ended by a task of its own once the run is over.
  void wait_for_request_end() {
    for (int i = 0; i < 500; ++i) {
      if (!slot.lock()->has_active_requests()) return;
      static_cast<void>(runtime.spawn([] {}).wait());  // an empty task cannot fail; only its end matters
    }
  }

  TempDir dir;
  core::Runtime runtime;
  tivro::llm::BackgroundLlmGate gate{core::system_clock()};
  core::SimClock tier_clock;
  TierState tiers{tier_clock};
  HighTierSpeedGuard guard;
  RouteEnvironment route_env;
  AssemblyServices assembly;
  tivro::llm::FacadeSlot slot;
  LocalRunServices services;
};

TEST_F(DictationCleanupTest, ADictationIsCleanedUpOnTheLocalModel) {
  FakeScenario scenario(dir, json::object());
  RunInputs inputs;
  auto result = process_text_with_llm("so this is my first dictation", inputs, local_inner_run(services));
  EXPECT_EQ(result.final_text, "So this is my first dictation.");
  EXPECT_EQ(result.model_id, kStandardModelId);
  EXPECT_FALSE(result.failure_code);
  EXPECT_EQ(result.route_tier, "standard_4b");
  wait_for_request_end();
  EXPECT_FALSE(slot.lock()->has_active_requests());
  EXPECT_TRUE(slot.lock()->is_server_running());
}

TEST_F(DictationCleanupTest, WrappedRepliesAreUnwrapped) {
  FakeScenario scenario(dir, {{"reply", "<cleaned>Tidy text.</cleaned>"}});
  auto result = process_text_with_llm("tidy text", {}, local_inner_run(services));
  EXPECT_EQ(result.final_text, "Tidy text.");
}

TEST_F(DictationCleanupTest, AStalledStreamKeepsTheDictatedText) {
  FakeScenario scenario(dir, {{"stall_after_chunks", 1}});
  RunInputs inputs;
  inputs.stall_limit = 200ms;
  auto started = std::chrono::steady_clock::now();
  auto result = process_text_with_llm("one two three four", inputs, local_inner_run(services));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(result.final_text, "one two three four");
  EXPECT_EQ(result.failure_code, "request_timeout");
  EXPECT_TRUE(result.local_failure_fallback);
  // The timed-out stream is cancelled and its task ends shortly after.
  auto* facade = slot.lock().get();
  EXPECT_TRUE(facade->llama().wait_for_streams_idle(core::system_clock().now() + 2s));
}

TEST_F(DictationCleanupTest, AHalfWrittenCleanUpIsNeverTakenAsTheResult) {
  FakeScenario scenario(dir, {{"drop_after_chunks", 2}});
  auto result = process_text_with_llm("one two three four five", {}, local_inner_run(services));
  EXPECT_EQ(result.final_text, "one two three four five");
  EXPECT_EQ(result.failure_code, "runtime_error");
}

TEST_F(DictationCleanupTest, ACancelledRunReturnsTheTextPromptly) {
  FakeScenario scenario(dir, {{"chunk_delay_ms", 500}});
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto task = runtime.spawn([&] {
    return process_text_with_llm_with_cancel_token("alpha beta gamma delta", cancel, {},
                                                   local_inner_run(services));
  });
  // Cancel once the stream is open: the server may take a while to start on a loaded machine, so the
  // check is bounded by time rather than by a number of tries.
  const auto deadline = core::system_clock().now() + 10s;
  while (slot.lock()->llama().active_streams() == 0 && core::system_clock().now() < deadline)
    static_cast<void>(runtime.spawn([] {}).wait());  // an empty task cannot fail; only its end matters
  ASSERT_GT(slot.lock()->llama().active_streams(), 0u) << "the stream never opened";
  cancel->store(true);
  auto result = task.wait_for(core::system_clock(), 5s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->final_text, "alpha beta gamma delta");
  EXPECT_FALSE(result->failure_code);
}

TEST_F(DictationCleanupTest, WithoutAFacadeTheTextIsKept) {
  tivro::llm::FacadeSlot empty;
  services.facade = &empty;
  auto result = process_text_with_llm("keep me", {}, local_inner_run(services));
  EXPECT_EQ(result.final_text, "keep me");
  EXPECT_EQ(result.failure_code, "local_llm_unavailable");
}

}  // namespace
}  // namespace tivro::commands::llm
