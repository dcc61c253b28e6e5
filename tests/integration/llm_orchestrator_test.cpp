#include <gtest/gtest.h>

#include "app/llm/sidecar_orchestrator.h"
#include "core/sim_clock.h"
#include "tests/integration/llm_fake_server.h"

namespace tivro::llm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeScenario;
using testing::TempDir;

constexpr const char* kStandard = "qwen3-4b-instruct-2507-q4_k_m";

struct Collected {
  std::string text;
  bool done = false;
  std::optional<std::string> error;
  bool closed = false;
};

Collected collect(StreamReceiver& rx, std::chrono::milliseconds limit = 10s) {
  Collected c;
  auto deadline = core::system_clock().now() + limit;
  while (true) {
    auto e = rx.recv_until(core::system_clock(), deadline);
    if (!e) {
      c.closed = e.error() == core::RecvError::Closed;
      return c;
    }
    if (e->kind == StreamEvent::Kind::Chunk) c.text += e->text;
    if (e->kind == StreamEvent::Kind::Done) c.done = true;
    if (e->kind == StreamEvent::Kind::Error) c.error = e->text;
  }
}

class OrchestratorTest : public ::testing::Test {
 protected:
  OrchestratorTest() {
    std::filesystem::create_directories(models);
    testing::write_model_file(models / (std::string(kStandard) + ".gguf"));
  }
  OrchestratorDeps deps() {
    OrchestratorDeps d;
    d.clock = &core::system_clock();
    d.runtime = &runtime;
    d.gate = &gate;
    d.executable_dir = testing::resource_bin_dir().parent_path().parent_path() / "tests";
    d.vm_stats = [] { return std::nullopt; };
    d.server_options.start_ready_timeout = 10s;
    d.server_options.probe_interval = 20ms;
    d.ready_grace = 500ms;
    return d;
  }
  LlmRequest request(std::string text) {
    LlmRequest r;
    r.mode = RewriteMode::Clean;
    r.text = std::move(text);
    r.language = "en";
    return r;
  }
  std::shared_ptr<std::atomic<bool>> flag() { return std::make_shared<std::atomic<bool>>(false); }

  TempDir dir;
  std::filesystem::path models = dir / "llm-models";
  core::Runtime runtime;
  BackgroundLlmGate gate{core::system_clock()};
};

TEST_F(OrchestratorTest, FindsTheBundledServerAndCleansUpOneDictationAsAStream) {
  FakeScenario scenario(dir, json::object());
  LlamaCppSidecarOrchestrator o(models, deps());
  ASSERT_FALSE(o.start_failed());
  EXPECT_EQ(o.server().config().executable_path.filename(), "tivro-llm-x64");
  ASSERT_TRUE(o.start());
  auto rx = o.rewrite_text_inner(request("hello there how are you"), flag(), nullptr, false);
  ASSERT_TRUE(rx) << rx.error();
  auto got = collect(*rx);
  EXPECT_EQ(got.text, "Hello there how are you.");
  EXPECT_TRUE(got.done);
  EXPECT_FALSE(got.error);
  EXPECT_TRUE(got.closed);
  EXPECT_TRUE(o.wait_for_streams_idle(core::system_clock().now() + 2s));
  pid_t pid = *o.server().pid();
  ASSERT_TRUE(o.stop());
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(OrchestratorTest, ARewriteStartsAStoppedServer) {
  FakeScenario scenario(dir, json::object());
  LlamaCppSidecarOrchestrator o(models, deps());
  auto rx = o.rewrite_text_inner(request("start me"), flag(), nullptr, false);
  ASSERT_TRUE(rx) << rx.error();
  EXPECT_EQ(collect(*rx).text, "Start me.");
  EXPECT_TRUE(o.server().is_running());
}

TEST_F(OrchestratorTest, CancellingEndsTheStreamAndReleasesTheSlot) {
  FakeScenario scenario(dir, {{"chunk_delay_ms", 300}});
  LlamaCppSidecarOrchestrator o(models, deps());
  ASSERT_TRUE(o.start());
  auto cancel = flag();
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> held_weak = held;
  auto rx = o.rewrite_text_inner(request("one two three four five six seven eight"), cancel, held, false);
  ASSERT_TRUE(rx);
  held.reset();
  auto first = rx->recv_for(core::system_clock(), 10s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, StreamEvent::Kind::Chunk);
  EXPECT_EQ(o.active_streams(), 1u);
  EXPECT_EQ(o.ensure_stream_idle().error(), "local_llm_request_in_flight");
  EXPECT_EQ(o.select_model(kStandard).error(), "local_llm_request_in_flight");
  cancel->store(true);
  // Cancelled before the remaining chunks: the stream closes without its end marker.
  auto rest = collect(*rx, 5s);
  EXPECT_TRUE(rest.closed);
  EXPECT_FALSE(rest.done);
  EXPECT_FALSE(rest.error);  // a cancelled run is not a failure
  // The stream task releases its counter and the caller's handle as it ends.
  ASSERT_TRUE(o.wait_for_streams_idle(core::system_clock().now() + 2s));
  EXPECT_TRUE(held_weak.expired());
}

TEST_F(OrchestratorTest, AFailureAfterTheStreamStartedReachesTheReader) {
  FakeScenario scenario(dir, {{"drop_after_chunks", 2}});
  LlamaCppSidecarOrchestrator o(models, deps());
  ASSERT_TRUE(o.start());
  auto rx = o.rewrite_text_inner(request("one two three four five"), flag(), nullptr, false);
  ASSERT_TRUE(rx);
  auto got = collect(*rx);
  EXPECT_EQ(got.text, "One two ");
  EXPECT_FALSE(got.done);
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->starts_with("Network error: "));
}

TEST_F(OrchestratorTest, WhenTheLocalModelCannotServeTheCallerChoosesMicroCleanerOrError) {
  TempDir empty;
  LlamaCppSidecarOrchestrator none(empty / "llm-models", deps());
  auto micro = none.rewrite_text_inner(request("um  so this  is it"), flag(), nullptr, true);
  ASSERT_TRUE(micro);
  auto got = collect(*micro);
  EXPECT_EQ(got.text, "So this is it.");
  EXPECT_TRUE(got.done);
  auto err = none.rewrite_text_inner(request("x"), flag(), nullptr, false);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "local_llm_unavailable: no local LLM models are available");

  FakeScenario crash(dir, {{"exit_before_listen", 2}});
  LlamaCppSidecarOrchestrator broken(models, deps());
  auto failed = broken.rewrite_text_inner(request("x"), flag(), nullptr, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "local_llm_unavailable: failed to start local LLM sidecar: Server process exited before becoming "
            "ready; "
            "check sidecar logs");

  FakeScenario ok(dir, json::object());
  LlamaCppSidecarOrchestrator o(models, deps());
  auto unknown = request("x");
  unknown.model_id = "no-such-model";
  auto refused = o.rewrite_text_inner(unknown, flag(), nullptr, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "local_llm_unavailable: failed to load requested model 'no-such-model': Model not found: "
            "no-such-model");
  auto goes_on = o.rewrite_text_inner(unknown, flag(), nullptr, true);
  ASSERT_TRUE(goes_on);
  EXPECT_EQ(collect(*goes_on).text, "X.");
}

TEST_F(OrchestratorTest, ModelSwitchesFollowTheSmallModelProfileAndStartTheFirstModel) {
  FakeScenario scenario(dir, json::object());
  TempDir other;
  auto folder = other / "llm-models";
  std::filesystem::create_directories(folder);
  LlamaCppSidecarOrchestrator o(folder, deps());
  EXPECT_FALSE(o.models_available());
  testing::write_model_file(folder / "gemma-3-270m.gguf");
  testing::write_model_file(folder / (std::string(kStandard) + ".gguf"));
  testing::write_model_file(folder / "draft-0.5b.gguf");
  ASSERT_TRUE(o.select_model("gemma-3-270m"));
  EXPECT_TRUE(o.server().is_running());  // the first model ever present starts the server
  auto c = o.server().config();
  EXPECT_EQ(c.ctx_size, 2048u);
  EXPECT_EQ(c.batch_size, 256u);
  EXPECT_EQ(c.threads, 4);
  EXPECT_EQ(c.max_tokens, 150u);
  pid_t small = *o.server().pid();
  ASSERT_TRUE(o.select_model_with_draft(kStandard, std::string("draft-0.5b")));
  c = o.server().config();
  EXPECT_EQ(c.ctx_size, 4096u);
  EXPECT_EQ(c.batch_size, 1024u);
  EXPECT_EQ(c.threads, 4);
  EXPECT_EQ(o.configured_draft_model_id(), "draft-0.5b");
  EXPECT_EQ(o.current_model_id(), kStandard);
  EXPECT_TRUE(testing::process_gone(small));
  EXPECT_EQ(o.select_model_with_draft(kStandard, std::string("nope")).error(), "Draft model not found: nope");
  ASSERT_TRUE(o.configure_speculative_draft(std::nullopt));
  EXPECT_FALSE(o.configured_draft_model_id());
}

TEST_F(OrchestratorTest, StopKillsTheServerEvenAfterItsModelsDisappeared) {
  FakeScenario scenario(dir, json::object());
  LlamaCppSidecarOrchestrator o(models, deps());
  ASSERT_TRUE(o.start());
  pid_t pid = *o.server().pid();
  std::filesystem::remove_all(models);
  o.refresh_model_availability();
  EXPECT_FALSE(o.models_available());
  ASSERT_TRUE(o.stop());
  EXPECT_FALSE(o.server().is_running());
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(OrchestratorTest, ShutdownOnExitEndsAnOpenStreamAndKillsTheServer) {
  FakeScenario scenario(dir, {{"stall_after_chunks", 1}});
  LlamaCppSidecarOrchestrator o(models, deps());
  ASSERT_TRUE(o.start());
  auto rx = o.rewrite_text_inner(request("one two three"), flag(), nullptr, false);
  ASSERT_TRUE(rx);
  ASSERT_TRUE(rx->recv_for(core::system_clock(), 10s));
  EXPECT_EQ(o.shutdown(false).error(), "local_llm_request_in_flight");
  EXPECT_TRUE(o.server().is_running());
  pid_t pid = *o.server().pid();
  ASSERT_TRUE(o.shutdown(true));
  EXPECT_TRUE(testing::process_gone(pid));
  auto rest = collect(*rx, 5s);
  EXPECT_TRUE(rest.closed);
}

TEST_F(OrchestratorTest, ContextGrowsWithARestartAndAnIdleServerShrinksBack) {
  FakeScenario scenario(dir, json::object());
  core::SimClock sim;
  auto d = deps();
  d.clock = &sim;
  d.server_clock = &core::system_clock();
  BackgroundLlmGate sim_gate(sim);
  d.gate = &sim_gate;
  LlamaCppSidecarOrchestrator o(models, d);
  ASSERT_TRUE(o.start());
  pid_t first = *o.server().pid();
  ASSERT_TRUE(o.resize_context(1000));  // below the current size: nothing happens
  EXPECT_EQ(*o.server().pid(), first);
  ASSERT_TRUE(o.resize_context(50000));
  EXPECT_EQ(o.server().config().ctx_size, 32768u);
  EXPECT_NE(*o.server().pid(), first);

  // Busy server: the resize is skipped.
  ASSERT_TRUE(o.begin_request());
  ASSERT_TRUE(o.resize_context_internal(4096, true));
  EXPECT_EQ(o.server().config().ctx_size, 32768u);
  o.end_request();

  sim.advance(59s);
  o.enforce_idle_timeout();
  EXPECT_EQ(o.server().config().ctx_size, 32768u);
  o.mark_recording_active();
  sim.advance(120s);
  o.enforce_idle_timeout();  // never during a recording
  EXPECT_EQ(o.server().config().ctx_size, 32768u);
  o.mark_recording_inactive();
  sim.advance(61s);
  pid_t large = *o.server().pid();
  o.enforce_idle_timeout();
  EXPECT_EQ(o.server().config().ctx_size, 4096u);
  EXPECT_TRUE(o.server().is_running());
  EXPECT_TRUE(testing::process_gone(large));
}

TEST_F(OrchestratorTest, AServerThatIsRunningButUnhealthyGetsAShortGrace) {
  LlamaCppSidecarOrchestrator stopped(models, deps());
  EXPECT_EQ(stopped.ensure_server_ready().error().display(), "Server error: LLM sidecar not running");

  // Healthy at start, then two failing health answers: ready again within the grace.
  FakeScenario scenario(dir, {{"health_fail_after_calls", 1}, {"health_fail_for_calls", 2}});
  LlamaCppSidecarOrchestrator o(models, deps());
  ASSERT_TRUE(o.start());
  EXPECT_TRUE(o.ensure_server_ready());

  scenario.rewrite({{"health_fail_after_calls", 1}, {"health_fail_for_calls", 1000000}});
  ASSERT_TRUE(o.stop());
  ASSERT_TRUE(o.start());
  auto r = o.ensure_server_ready();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Server error: LLM sidecar not ready: Server did not become ready within 0.5s");
  auto rx =
      o.rewrite_text_inner(request("x"), flag(), nullptr, true);  // the caller may take the micro-cleaner
  ASSERT_TRUE(rx);
  EXPECT_EQ(collect(*rx).text, "X.");
}

TEST_F(OrchestratorTest, ALongDictationGetsTheOutputBudgetItNeeds) {
  auto journal = dir / "journal.jsonl";
  FakeScenario scenario(dir, {{"journal_path", journal.string()}});
  LlamaCppSidecarOrchestrator o(models, deps());
  std::string text;
  for (int i = 0; i < 300; ++i) text += "word ";
  auto rx = o.rewrite_text_inner(request(text), flag(), nullptr, false);
  ASSERT_TRUE(rx);
  collect(*rx);
  auto body = json::parse(testing::read_json_lines(journal).back()["body"].get<std::string>());
  EXPECT_GT(body["max_tokens"].get<int>(), 256);  // about 375 tokens of input to rewrite
}

TEST_F(OrchestratorTest, SlotSupportComesFromTheServersProps) {
  FakeScenario scenario(dir, {{"total_slots", 2}});
  LlamaCppSidecarOrchestrator o(models, deps());
  ASSERT_TRUE(o.start());
  EXPECT_FALSE(o.supports_slot_id(-1));
  EXPECT_TRUE(o.supports_slot_id(1));
  EXPECT_FALSE(o.supports_slot_id(2));
  scenario.rewrite({{"props_omit_total_slots", true}});
  ASSERT_TRUE(o.stop());
  ASSERT_TRUE(o.start());
  EXPECT_FALSE(o.supports_slot_id(0));
}

TEST_F(OrchestratorTest, PrefillWarmsTheRequestedSlot) {
  auto journal = dir / "journal.jsonl";
  FakeScenario scenario(dir, {{"journal_path", journal.string()}});
  LlamaCppSidecarOrchestrator o(models, deps());
  auto none = request("x");
  none.mode = RewriteMode::None;
  auto empty = o.prefill_prompt_cache(none, 0);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->performed);
  EXPECT_FALSE(o.server().is_running());
  auto r = request("warm this");
  r.model_id = kStandard;
  auto out = o.prefill_prompt_cache(r, 2);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->performed);
  auto lines = testing::read_json_lines(journal);
  ASSERT_FALSE(lines.empty());
  auto body = json::parse(lines.back()["body"].get<std::string>());
  EXPECT_EQ(lines.back()["path"], "/completion");
  EXPECT_EQ(body["id_slot"], 2);
  EXPECT_EQ(body["n_predict"], 0);
}

}  // namespace
}  // namespace tivro::llm

#include "app/llm/background_run.h"
#include "app/llm/local_orchestrator.h"

namespace tivro::llm {
namespace {

class FacadeTest : public OrchestratorTest {};

TEST_F(FacadeTest, ServesModelSelectionStartStopAndAccountingForTheProgram) {
  FakeScenario scenario(dir, json::object());
  FacadeSlot slot;
  slot.lock().store(std::make_unique<SidecarLlmOrchestrator>(models, deps()));
  auto facade = slot.lock();
  EXPECT_EQ(facade->active_backend(), LocalLlmBackend::LlamaCpp);
  EXPECT_EQ(facade->backend_for_model_id("anything"), LocalLlmBackend::LlamaCpp);
  EXPECT_EQ(facade->background_target().error(), "sidecar not running");
  ASSERT_TRUE(facade->ensure_server_running());
  EXPECT_TRUE(facade->is_server_running());
  ASSERT_TRUE(facade->begin_request());
  EXPECT_TRUE(facade->has_active_requests());
  facade->end_request();
  EXPECT_FALSE(facade->has_active_requests());
  EXPECT_EQ(facade->keepalive_timeout(), 60s);
  ASSERT_TRUE(facade->select_model_with_config(kStandard, "f16", "f16", 8192));
  EXPECT_EQ(facade->llama().server().config().ctx_size, 8192u);
  EXPECT_EQ(facade->llama().server().config().cache_type_k, "f16");
  EXPECT_EQ(facade->active_model_id(), kStandard);
  auto target = facade->background_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->context_size, 8192u);
  EXPECT_EQ(target->max_tokens, 8192u);
  EXPECT_EQ(target->model_type, ModelType::Qwen3);
  ASSERT_TRUE(facade->ensure_assistant_context());
  EXPECT_EQ(facade->llama().server().config().ctx_size, 12288u);
  ASSERT_TRUE(facade->ensure_context_capacity(20000));
  EXPECT_EQ(facade->llama().server().config().ctx_size, 24576u);
  ASSERT_TRUE(facade->ensure_assistant_context());  // a larger context is kept
  EXPECT_EQ(facade->llama().server().config().ctx_size, 24576u);
  pid_t pid = *facade->llama().server().pid();
  ASSERT_TRUE(facade->shutdown());
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(FacadeTest, BackgroundRunUsesTheBackgroundSlotAndGivesWayToDictation) {
  auto journal = dir / "journal.jsonl";
  FakeScenario scenario(dir, {{"journal_path", journal.string()}});
  FacadeSlot slot;
  core::SimClock sim;
  BackgroundLlmGate sim_gate(sim);
  auto d = deps();
  d.gate = &sim_gate;
  slot.lock().store(std::make_unique<SidecarLlmOrchestrator>(models, d));
  ASSERT_TRUE(slot.lock()->ensure_server_running());
  sim.advance(5s);
  std::atomic<bool> cancel{false};
  std::vector<ChatMessage> messages{{"user", "extract the facts"}};
  auto out = run_background_request(messages, {}, cancel, slot, sim_gate);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, "Extract the facts.");
  auto body = json::parse(testing::read_json_lines(journal).back()["body"].get<std::string>());
  EXPECT_EQ(body["id_slot"], 1);

  // A runner that always gives way fails the run at the sixth preemption; five and then peace succeed.
  int calls = 0;
  int give_way_times = 100;
  BackgroundRunner runner = [&](const BackgroundTarget&, const std::vector<ChatMessage>&,
                                const GenerationParams&, BackgroundLlmGate&, std::uint64_t,
                                const std::atomic<bool>&) {
    ++calls;
    if (calls <= give_way_times) return RunnerOutcome{RunnerOutcome::Kind::GaveWay, {}, {}};
    return RunnerOutcome{RunnerOutcome::Kind::Output, "done", {}};
  };
  auto failed = run_background_request(messages, {}, cancel, slot, sim_gate, runner);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "background request preempted 6 times by dictation");
  EXPECT_EQ(calls, 6);
  calls = 0;
  give_way_times = 5;
  auto ok = run_background_request(messages, {}, cancel, slot, sim_gate, runner);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "done");
}

}  // namespace
}  // namespace tivro::llm
