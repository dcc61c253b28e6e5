// The running program's dictation stop with clean-up on: the recognised text goes through the local
// model (the stand-in server as a real child process) and the cleaned text is delivered; a server that
// fails, breaks off or is missing still delivers the recognised text.

#include <gtest/gtest.h>

#include "app/asr/engines/whisper_cpp.h"
#include "app/asr/streaming.h"
#include "app/commands/llm/tiers.h"
#include "app/program/dictation_stop.h"
#include "core/sim_clock.h"
#include "tests/integration/llm_fake_server.h"
#include "tests/support/recording_doubles.h"
#include "tests/support/whisper_model.h"

namespace tivro::program {
namespace {

using namespace std::chrono_literals;
namespace rec = commands::recording;
using nlohmann::json;
using tivro::testing::FakeScenario;
using tivro::testing::TempDir;

class ProgramDictationCleanupTest : public ::testing::Test {
 protected:
  ProgramDictationCleanupTest() {
    state->services.app_handle.set(host->handle());
    host->manage<rec::RecordingStatePresenters>(std::make_shared<rec::testing::RecordingPresentersLog>());
    state->hotkey.unified_hotkey_state = std::make_shared<hotkey::UnifiedHotkeyState>(
        std::make_unique<rec::testing::ToggleOnlyMonitor>(std::make_shared<std::atomic<int>>(-1)));
    state->llm.current_llm_enabled.set(true);
    state->llm.current_llm_mode.set("clean");
    cleanup.tiers = &tiers;
    cleanup.guard = &guard;
    cleanup.stall_limit = 1s;
    cleanup.first_chunk_limit = 3s;
    cleanup.total_limit = 5s;
  }
  ~ProgramDictationCleanupTest() override {
    // The request is ended by a task of its own after the run; let it finish before the facade goes.
    for (int i = 0; i < 500; ++i) {
      {
        auto facade = state->llm.llm_orchestrator.lock();
        if (!*facade || !(*facade)->has_active_requests()) break;
      }
      static_cast<void>(runtime->spawn([] {}).wait());  // an empty task cannot fail; only its end matters
    }
    state->llm.llm_orchestrator.set(nullptr);
  }

  // A facade whose standard model is on disk; `with_server` false points it at a folder without the
  // server program.
  void install_facade(bool with_server) {
    auto models = dir / "llm-models";
    std::filesystem::create_directories(models);
    auto model = models / (std::string(commands::llm::kStandardModelId) + ".gguf");
    tivro::testing::write_model_file(model);
    std::filesystem::resize_file(model, 2 * 1024 * 1024);
    llm::OrchestratorDeps d;
    d.runtime = runtime.get();
    d.gate = &gate;
    d.executable_dir = with_server ? tivro::testing::resource_bin_dir().parent_path().parent_path() / "tests"
                                   : dir / "no-server";
    d.vm_stats = [] { return std::nullopt; };
    d.server_options.probe_interval = 20ms;
    d.ready_grace = 500ms;
    state->llm.llm_orchestrator.set(std::make_shared<llm::SidecarLlmOrchestrator>(models, d));
  }

  void load_speech_model(const std::string& heard) {
    auto engine = std::make_unique<asr::engines::WhisperCppEngine>(
        core::asr::EngineConfig{.use_gpu = false, .n_threads = 1, .model_id = "whisper-test"});
    auto model = tivro::testing::write_whisper_model(dir / "m.gguf", {{"text", heard}, {"language", "en"}});
    ASSERT_TRUE(engine->load_model(core::asr::ModelFiles{model, {}, "gguf", "whisper-test"}));
    auto decoder = asr::AsrStreamingDecoder::create(std::move(engine), asr::dictation_decoder_config());
    ASSERT_TRUE(decoder);
    state->asr.asr_streaming_decoder.set(std::shared_ptr<asr::AsrStreamingDecoder>(std::move(*decoder)));
    state->asr.current_model.set("whisper-test");
  }

  std::expected<rec::hotkeys::StopOutcome, rec::RecordingError> dictate() {
    state->begin_recording_session();
    state->capture.recording_samples.set(std::vector<float>(32000, 0.1f));
    state->capture.recording_started_at.set(clock->now() - 2s);
    auto stop = make_program_stop(state, host->handle(), platform::Platform{}, runtime, cleanup);
    return stop->stop(rec::ToggleTriggerMode::Hold);
  }

  TempDir dir;
  std::shared_ptr<core::Clock> clock{&core::system_clock(), [](core::Clock*) {}};
  std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>();
  llm::BackgroundLlmGate gate{core::system_clock()};
  core::SimClock tier_clock;
  commands::llm::TierState tiers{tier_clock};
  commands::llm::HighTierSpeedGuard guard;
  LocalCleanupOptions cleanup;
  std::shared_ptr<platform::SimAppHost> host = platform::SimAppHost::create();
  std::shared_ptr<AppState> state = std::make_shared<AppState>(clock);
};

TEST_F(ProgramDictationCleanupTest, TheCleanedTextIsDelivered) {
  FakeScenario scenario(dir, {{"reply", "Please send the quarterly report to Maria by Friday."}});
  install_facade(true);
  load_speech_model("please send the quarterly report to maria by friday");
  auto out = dictate();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->final_text, "Please send the quarterly report to Maria by Friday.");
  EXPECT_TRUE(out->transformation_applied);
  EXPECT_EQ(state->session.recording_session_id->load(), 0u);
}

// Nothing dictated is lost: whenever the local model cannot clean up, the recognised text is delivered.
TEST_F(ProgramDictationCleanupTest, AFailingOrAbsentModelStillDeliversTheRecognisedText) {
  struct Case {
    const char* name;
    json scenario;
    bool facade;
    bool server;
  };
  const Case cases[] = {
      {"the server refuses the request", {{"chat_fail_status", 500}}, true, true},
      {"the stream breaks off", {{"drop_after_chunks", 1}, {"reply", "Never delivered text."}}, true, true},
      {"the stream stalls", {{"stall_after_chunks", 1}, {"reply", "Never delivered text."}}, true, true},
      {"the server program is missing", json::object(), true, false},
      {"no local model is set up", json::object(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScenario scenario(dir, c.scenario);
    state->llm.llm_orchestrator.set(nullptr);
    if (c.facade) install_facade(c.server);
    load_speech_model("keep every single word that i said today");
    auto out = dictate();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_NE(out->final_text.find("very single word that i said today"), std::string::npos)
        << out->final_text;
    EXPECT_EQ(out->final_text.find("Never"), std::string::npos) << out->final_text;
    EXPECT_EQ(state->session.recording_session_id->load(), 0u);
  }
}

// The engine on its own, over the stand-in server.
rec::CleanupRequest cleanup_request(std::string text) {
  rec::CleanupRequest r;
  r.input_text = std::move(text);
  r.mode = "clean";
  r.language = "en";
  return r;
}

TEST_F(ProgramDictationCleanupTest, TheEngineReportsWhatTheModelDid) {
  struct Case {
    const char* name;
    json scenario;
    std::string text;
    bool applied;
    bool timed_out;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"cleaned", {{"reply", "Tidy text here."}}, "Tidy text here.", true, false, std::nullopt},
      {"stalled", {{"stall_after_chunks", 1}}, "one two three four five", false, true, "request_timeout"},
      {"broken off", {{"drop_after_chunks", 1}}, "one two three four five", false, false, "runtime_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server reads its scenario when it starts: each case gets a facade (and server) of its own.
    FakeScenario scenario(dir, c.scenario);
    install_facade(true);
    auto engine = make_program_cleanup(*state, runtime, cleanup);
    auto result = engine->run_llm_post_process_guarded(cleanup_request("one two three four five"), {});
    EXPECT_EQ(result.text, c.text);
    EXPECT_TRUE(result.llm_attempted);
    EXPECT_EQ(result.llm_applied, c.applied);
    EXPECT_EQ(result.timed_out, c.timed_out);
    EXPECT_EQ(result.fallback_reason, c.reason);
    // The model took the request each time, so the result names it.
    EXPECT_EQ(result.model_used, std::string(commands::llm::kStandardModelId));
    auto facade = state->llm.llm_orchestrator.lock();
    EXPECT_TRUE((*facade)->llama().wait_for_streams_idle(core::system_clock().now() + 2s));
  }
}

TEST_F(ProgramDictationCleanupTest, TheStopTokenCancelsARunningCleanUp) {
  FakeScenario scenario(dir, {{"chunk_delay_ms", 500}});
  install_facade(true);
  auto engine = make_program_cleanup(*state, runtime, cleanup);
  auto task = runtime->spawn_blocking(
      [engine](std::stop_token stop) {
        return engine->run_llm_post_process_guarded(cleanup_request("alpha beta gamma delta epsilon"), stop);
      },
      "cleanup-under-test");
  // Cancel once the stream is open.
  for (int i = 0; i < 1000; ++i) {
    {
      auto facade = state->llm.llm_orchestrator.lock();
      if ((*facade)->llama().active_streams() > 0) break;
    }
    static_cast<void>(runtime->spawn([] {}).wait());  // an empty task cannot fail; only its end matters
  }
  task.request_stop();
  auto result = task.wait_for(core::system_clock(), 5s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "alpha beta gamma delta epsilon");
  EXPECT_TRUE(result->llm_attempted);
  EXPECT_FALSE(result->llm_applied);
  EXPECT_EQ(result->fallback_reason, "cancelled");
}

TEST_F(ProgramDictationCleanupTest, InitialisationStartsTheServerOnce) {
  FakeScenario scenario(dir, json::object());
  install_facade(true);
  auto engine = make_program_cleanup(*state, runtime, cleanup);
  ASSERT_TRUE(engine->ensure_llm_initialized());
  std::optional<pid_t> first;
  {
    auto facade = state->llm.llm_orchestrator.lock();
    EXPECT_TRUE((*facade)->is_server_running());
    EXPECT_EQ((*facade)->active_model_id(), std::string(commands::llm::kStandardModelId));
    first = (*facade)->llama().server().pid();
  }
  // While a request is still counted, a second initialisation leaves the running server alone.
  ASSERT_TRUE((*state->llm.llm_orchestrator.lock())->begin_request());
  EXPECT_TRUE(engine->ensure_llm_initialized());
  auto facade = state->llm.llm_orchestrator.lock();
  EXPECT_EQ((*facade)->llama().server().pid(), first);
  (*facade)->end_request();
}

}  // namespace
}  // namespace tivro::program
