#include "app/commands/recording/stop/cleanup_run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "core/sim_clock.h"
#include "tests/support/log_capture.h"

namespace tivro::commands::recording {
namespace {

LlmPostProcessResult applied(std::string text, std::string model = "local-model") {
  LlmPostProcessResult r;
  r.text = std::move(text);
  r.llm_applied = r.llm_attempted = true;
  r.model_used = std::move(model);
  return r;
}

LlmPostProcessResult fallback(std::string text, std::optional<std::string> model = std::nullopt) {
  LlmPostProcessResult r;
  r.text = std::move(text);
  r.llm_attempted = true;
  r.model_used = std::move(model);
  return r;
}

// Answers from a script; a cloud request can be told to hang until its stop token fires.
class FakeEngine : public CleanupEngine {
 public:
  LlmPostProcessResult run_llm_post_process_guarded(const CleanupRequest& request,
                                                    std::stop_token stop) override {
    {
      std::lock_guard lock(mu);
      requests.push_back(request);
    }
    if (request.cloud_preference != CloudPreference::Local && hang_cloud) {
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
      return fallback(request.input_text);
    }
    std::lock_guard lock(mu);
    if (answers.empty()) return fallback(request.input_text);
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::expected<void, RecordingError> ensure_llm_initialized() override {
    ++inits;
    if (init_error) return core::fail(RecordingErrorKind::Engine, *init_error);
    return {};
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::vector<CleanupRequest> requests;
  std::deque<LlmPostProcessResult> answers;
  bool hang_cloud = false;
  int inits = 0;
  std::optional<std::string> init_error;
};

class FakeLight : public LightCleanup {
 public:
  std::optional<LightCleanupAttempt> try_clean(const std::string&, const std::string&,
                                               std::stop_token) override {
    ++calls;
    return attempt;
  }
  bool has_ungrounded_expansion(const std::string&, const std::string& output) override {
    return output.find("invented") != std::string::npos;
  }
  std::optional<LightCleanupAttempt> attempt;
  int calls = 0;
};

struct CleanupRunTest : ::testing::Test {
  core::SimClock clock;
  core::Runtime runtime{clock};
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<FakeLight> light = std::make_shared<FakeLight>();
  int flaky_marks = 0;
  bool current = true;
  CleanupRunInputs in;
  CleanupRunDeps deps;

  void SetUp() override {
    in.transcript = in.cleanup_input = "um so the raw words";
    in.mode = "clean";
    in.audio_duration_s = 10;
    in.prepared.mode = "clean";
    in.llm_should_run = true;
    deps.engine = engine;
    deps.light = light;
    deps.mark_cleanup_flaky_for = [this](std::chrono::seconds s) {
      EXPECT_EQ(s, std::chrono::seconds(60));
      ++flaky_marks;
    };
    deps.session_still_current = [this] { return current; };
  }

  void cloud_route(bool local_available) {
    in.use_cloud_llm_for_cleanup = true;
    in.local_ai_for_turn = local_available;
    in.local_route = false;
  }
  void local_route() {
    in.use_cloud_llm_for_cleanup = false;
    in.local_ai_for_turn = true;
    in.local_route = true;
  }

  // Runs the clean-up on another thread, lets the hanging cloud call reach its guard and fires it.
  CleanupRunOutcome run_past_guard(std::chrono::milliseconds guard) {
    auto future = std::async(std::launch::async, [&] { return run_cleanup(in, deps, runtime); });
    EXPECT_TRUE(clock.wait_for_waiters(1));
    clock.advance(guard - std::chrono::milliseconds(1));
    EXPECT_NE(future.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    clock.advance(std::chrono::milliseconds(1));
    return future.get();
  }
};

TEST_F(CleanupRunTest, CloudGuardTimeoutDeliversTheTranscript) {
  tivro::testing::LogCapture logs;
  cloud_route(false);
  in.cleanup_input = std::string(500, 'a');
  engine->hang_cloud = true;
  const auto out = run_past_guard(std::chrono::milliseconds(60600));
  EXPECT_EQ(out.result.text, in.transcript);
  EXPECT_EQ(out.result.fallback_reason, "cloud_cleanup_guard_timeout");
  EXPECT_TRUE(out.result.timed_out);
  EXPECT_EQ(llm_retry_reason(out.result), "timeout");
  EXPECT_EQ(out.cleanup_failed_stage, "cleanup_timeout");
  EXPECT_EQ(flaky_marks, 2);  // the guard, then the failure ladder
  EXPECT_EQ(out.main_llm_ms, 60600u);
  EXPECT_EQ(engine->inits, 0);
  const auto lines = logs.of("tivro::commands::recording::stop");
  auto has = [&](std::string_view text) {
    return std::ranges::any_of(lines,
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("warning|Cloud cleanup exceeded guard timer deadline_ms=60600 fallback_route=none"));
  EXPECT_TRUE(has(
      "failed_stage=cleanup_timeout fallback_route=none cooldown_set=true final_outcome=transcript_only"));
}

TEST_F(CleanupRunTest, CloudGuardTimeoutFallsBackToLocal) {
  cloud_route(true);
  in.cleanup_input = std::string(500, 'a');
  engine->hang_cloud = true;
  engine->answers = {applied("Local cleaned text.")};
  const auto out = run_past_guard(std::chrono::milliseconds(60600));
  EXPECT_EQ(out.result.text, "Local cleaned text.");
  EXPECT_FALSE(out.use_cloud_llm_for_cleanup);
  EXPECT_EQ(engine->inits, 1);
  // The abandoned cloud call may record its request after the local one, so the order is not fixed.
  std::lock_guard lock(engine->mu);
  EXPECT_EQ(std::ranges::count_if(
                engine->requests,
                [](const CleanupRequest& r) { return r.cloud_preference == CloudPreference::Local; }),
            1);
}

TEST_F(CleanupRunTest, CloudFailureLadder) {
  struct Case {
    const char* name;
    bool local;
    std::optional<std::string> init_error;
    std::deque<LlmPostProcessResult> answers;
    std::string expected_text;
    bool cloud_after;
  };
  const Case cases[] = {
      {"no local model", false, {}, {fallback("cloud fallback", "cloud-model")}, "cloud fallback", true},
      {"local restart fails",
       true,
       "no server",
       {fallback("cloud fallback", "cloud-model")},
       "cloud fallback",
       true},
      {"local fails too",
       true,
       {},
       {fallback("cloud fallback", "cloud-model"), fallback("local fb")},
       "cloud fallback",
       true},
      {"local succeeds",
       true,
       {},
       {fallback("cloud fallback", "cloud-model"), applied("local ok")},
       "local ok",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine->answers = c.answers;
    engine->init_error = c.init_error;
    cloud_route(c.local);
    const auto out = run_cleanup(in, deps, runtime);
    EXPECT_EQ(out.result.text, c.expected_text);
    EXPECT_EQ(out.use_cloud_llm_for_cleanup, c.cloud_after);
    EXPECT_EQ(out.cleanup_failed_stage, "cleanup_failure");
  }
}

TEST_F(CleanupRunTest, LocalFailureIsRetriedExactlyOnce) {
  local_route();
  engine->answers = {fallback("fb 1"), fallback("fb 2"), applied("never asked")};
  auto out = run_cleanup(in, deps, runtime);
  EXPECT_EQ(out.result.text, "fb 2");
  EXPECT_EQ(engine->requests.size(), 2u);
  EXPECT_EQ(engine->inits, 1);

  engine->requests.clear();
  engine->answers = {fallback("fb 1"), applied("second time lucky")};
  out = run_cleanup(in, deps, runtime);
  EXPECT_EQ(out.result.text, "second time lucky");
  EXPECT_TRUE(out.llm_applied);

  engine->requests.clear();
  engine->answers = {fallback("fb 1")};
  engine->init_error = "cannot start";
  out = run_cleanup(in, deps, runtime);
  EXPECT_EQ(out.result.text, "fb 1");
  EXPECT_EQ(engine->requests.size(), 1u);

  engine->requests.clear();
  engine->init_error.reset();
  engine->answers = {fallback("fb 1")};
  in.policy = PostAsrPolicy::ProfessionalNote;
  out = run_cleanup(in, deps, runtime);
  EXPECT_EQ(engine->requests.size(), 1u);
}

TEST_F(CleanupRunTest, LightCleanupRunsForTheLightPreferenceAndChecksTheSession) {
  local_route();
  in.llm_should_run = false;  // the light preference keeps the main clean-up out
  in.light_cleanup_active = true;
  light->attempt = LightCleanupAttempt{true, std::string("The raw words."), true};
  auto out = run_cleanup(in, deps, runtime);
  EXPECT_EQ(out.result.text, "The raw words.");
  EXPECT_TRUE(out.result.llm_applied);
  EXPECT_EQ(out.result.model_used, "tivro-light-cleanup-en-v1");
  EXPECT_TRUE(engine->requests.empty());

  light->attempt = LightCleanupAttempt{true, std::string("The raw words, invented."), true};
  out = run_cleanup(in, deps, runtime);
  EXPECT_EQ(out.result.text, in.transcript);
  EXPECT_EQ(out.result.fallback_reason, "ungrounded_cleanup_expansion");

  current = false;  // a newer recording started meanwhile
  light->attempt = LightCleanupAttempt{true, std::string("The raw words."), true};
  out = run_cleanup(in, deps, runtime);
  EXPECT_FALSE(out.result.llm_applied);
  EXPECT_EQ(out.result.fallback_reason, "light_cleanup_unavailable");

  // A light result that failed is never retried with the main model.
  in.llm_should_run = true;
  out = run_cleanup(in, deps, runtime);
  EXPECT_EQ(out.result.fallback_reason, "light_cleanup_unavailable");
  EXPECT_TRUE(engine->requests.empty());
}

TEST_F(CleanupRunTest, NoModelRoutes) {
  in.llm_should_run = false;
  in.regional_cleanup_pending = true;
  in.regional_semantic_html = "<p>Clean</p>";
  auto out = run_cleanup(in, deps, runtime);
  EXPECT_EQ(out.result.text, "<p>Clean</p>");
  EXPECT_TRUE(out.result.llm_applied && out.result.semantic_output);
  EXPECT_FALSE(out.main_llm_ms);

  in.llm_should_run = true;
  in.regional_cleanup_pending = false;
  in.regional_cleanup_required = true;
  in.use_cloud_llm_for_cleanup = true;
  in.local_ai_for_turn = false;
  deps.regional_cleanup = [](const CleanupRequest&) { return std::optional<LlmPostProcessResult>(); };
  out = run_cleanup(in, deps, runtime);
  EXPECT_EQ(out.result.text, in.transcript);
  EXPECT_EQ(out.result.fallback_reason, "windows_transcript_only_after_cloud_cleanup_failure");

  in.local_ai_for_turn = true;
  engine->answers = {fallback("local fb")};
  out = run_cleanup(in, deps, runtime);
  EXPECT_EQ(out.result.text, "local fb");
  EXPECT_EQ(engine->requests.back().cloud_preference, CloudPreference::Local);
  EXPECT_EQ(engine->requests.size(), 1u);  // not the local route: no retry
}

TEST_F(CleanupRunTest, AssistantCloudFailureNeverRunsLocally) {
  cloud_route(true);
  in.assistant_requested = true;
  in.mode = "assistant";
  engine->answers = {fallback("agent failed", "cloud-agent")};
  const auto out = run_cleanup(in, deps, runtime);
  EXPECT_TRUE(out.assistant_cloud_failure);
  EXPECT_EQ(engine->requests.size(), 1u);
  EXPECT_EQ(out.result.text, "agent failed");
}

TEST(AssistantPanelPayload, EmptyTimedOutOrUnavailable) {
  EXPECT_EQ(assistant_cloud_failure_panel_payload(true, std::string("X_EMPTY_SEMANTIC_OUTPUT")),
            R"({"error_code":"empty_response","state":"error"})");
  EXPECT_EQ(assistant_cloud_failure_panel_payload(true, std::nullopt),
            R"({"error_message":"Cloud Agent timed out","state":"error"})");
  EXPECT_EQ(assistant_cloud_failure_panel_payload(false, std::string("other")),
            R"({"error_message":"Cloud Agent unavailable","state":"error"})");
}

}  // namespace
}  // namespace tivro::commands::recording
