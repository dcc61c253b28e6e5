#include "app/commands/recording/stop/cleanup_run.h"

#include <nlohmann/json.hpp>

#include "app/commands/recording/stop/cleanup_route.h"
#include "app/commands/recording/stop/delivery.h"
#include "app/commands/recording/stop/emphasis.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::commands::recording {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::stop");

constexpr const char* kLightModel = "tivro-light-cleanup-en-v1";
constexpr std::chrono::seconds kFlakyPeriod{60};

void log_fallback(const std::string& failed_stage, const char* route, const char* outcome) {
  logger()->warn(
      "regional_dictation.fallback failed_stage={} fallback_route={} cooldown_set=true final_outcome={}",
      failed_stage, route, outcome);
}

LlmPostProcessResult transcript_result(const std::string& transcript, const char* reason) {
  LlmPostProcessResult r;
  r.text = transcript;
  r.fallback_reason = reason;
  r.llm_attempted = true;
  return r;
}

struct Run {
  const CleanupRunInputs& in;
  const CleanupRunDeps& deps;
  core::Runtime& runtime;
  CleanupRunOutcome out;

  void mark_flaky() {
    if (deps.mark_cleanup_flaky_for) deps.mark_cleanup_flaky_for(kFlakyPeriod);
  }

  CleanupRequest request(bool force_local) const {
    CleanupRequest r = in.prepared;
    r.input_text = in.cleanup_input;
    if (force_local) r.cloud_preference = CloudPreference::Local;
    return r;
  }

  // B. The light on-device clean-up; none when it does not apply or never started.
  std::optional<LlmPostProcessResult> light() {
    if (!deps.light) return std::nullopt;
    std::stop_source cancel;
    auto attempt = deps.light->try_clean(in.transcript, in.mode, cancel.get_token());
    if (!attempt) return std::nullopt;
    const bool current = !deps.session_still_current || deps.session_still_current();
    const bool valid = attempt->engine_still_valid && !cancel.stop_requested() && current;
    if (!attempt->started && valid) return std::nullopt;
    LlmPostProcessResult r;
    r.model_used = kLightModel;
    r.cache_use = "light_cleanup";
    r.llm_attempted = attempt->started;
    const bool has_output = valid && attempt->output.has_value();
    if (has_output && !deps.light->has_ungrounded_expansion(in.transcript, *attempt->output)) {
      r.text = *attempt->output;
      r.llm_applied = true;
    } else if (has_output) {
      r.text = in.transcript;
      r.llm_applied = true;
      r.fallback_reason = "ungrounded_cleanup_expansion";
    } else {
      r.text = in.transcript;
      r.fallback_reason = "light_cleanup_unavailable";
    }
    return r;
  }

  // D. The cloud clean-up under its guard timer.
  LlmPostProcessResult guarded_cloud(const CleanupRequest& req) {
    const auto chars = core::utf8_length(in.cleanup_input);
    const auto server = regional_cleanup_server_deadline_ms(chars, in.audio_duration_s);
    const auto guard =
        regional_cleanup_outer_guard(static_cast<uint32_t>(std::min<uint64_t>(server, UINT32_MAX)));
    auto engine = deps.engine;
    auto task = runtime.spawn_blocking(
        [engine, req](std::stop_token stop) { return engine->run_llm_post_process_guarded(req, stop); },
        "cloud-cleanup");
    auto result = task.wait_for(runtime.clock(), guard);
    if (result) return std::move(*result);
    if (result.error().kind != core::TaskError::Kind::TimedOut) {
      // The call itself threw (reported at the task boundary): a failed clean-up, not a failed stop.
      LlmPostProcessResult r;
      r.text = in.transcript;
      r.llm_attempted = true;
      return r;
    }
    task.request_stop();
    const char* route = in.local_ai_for_turn ? "local" : "none";
    logger()->warn("Cloud cleanup exceeded guard timer deadline_ms={} fallback_route={}", guard.count(),
                   route);
    log_fallback("cleanup_timeout", route, in.local_ai_for_turn ? "local_pending" : "transcript_only");
    mark_flaky();
    auto r = transcript_result(in.transcript, "cloud_cleanup_guard_timeout");
    r.timed_out = true;
    return r;
  }

  LlmPostProcessResult main_cleanup() {
    const bool force_local = in.regional_cleanup_required && !out.use_cloud_llm_for_cleanup;
    const auto req = request(force_local);
    if (!out.use_cloud_llm_for_cleanup) deps.engine->prefill_before_local_cleanup(req);
    if (out.use_cloud_llm_for_cleanup && !in.assistant_requested) return guarded_cloud(req);
    return deps.engine->run_llm_post_process_guarded(req, {});
  }

  void result_handling() {
    out.llm_attempted = out.result.llm_attempted;
    if (in.policy != PostAsrPolicy::Run) return;
    const char* local_or_none = in.local_ai_for_turn ? "local" : "none";
    if (out.use_cloud_llm_for_cleanup) {
      if (auto reason = llm_retry_reason(out.result))
        logger()->warn(
            "Cloud LLM post-processing returned fallback result; skipping cloud retry retry_reason={} "
            "fallback_route={}",
            *reason, local_or_none);
    } else if (should_retry_llm_post_process_on_stop_path(out.result, false, in.local_route)) {
      const auto reason = llm_retry_reason(out.result).value_or("unknown");
      logger()->warn("LLM post-processing returned fallback result (reason: {}); retrying once", reason);
      if (auto init = deps.engine->ensure_llm_initialized(); !init) {
        logger()->error("LLM retry aborted because orchestrator could not restart: {}", init.error().message);
      } else {
        out.result = deps.engine->run_llm_post_process_guarded(request(false), {});
        if (out.result.llm_applied && !out.result.timed_out) {
          logger()->info("LLM retry succeeded after {}", reason);
        } else {
          logger()->error("LLM retry still failed; delivering fallback text");
        }
      }
    }
    if (!out.use_cloud_llm_for_cleanup || !(out.result.timed_out || !out.result.llm_applied)) return;
    out.cleanup_failed_stage = out.result.timed_out ? "cleanup_timeout" : "cleanup_failure";
    const auto& stage = *out.cleanup_failed_stage;
    if (in.assistant_requested) {
      logger()->warn(
          "Cloud Agent failed; skipping local Assistant fallback because Cloud acceleration is forced "
          "failed_stage={}",
          stage);
      out.assistant_cloud_failure = true;
      return;
    }
    mark_flaky();
    if (!in.local_ai_for_turn) {
      logger()->warn("Cloud cleanup failed; delivering transcript without local generation");
      log_fallback(stage, "none", "transcript_only");
      return;
    }
    logger()->warn("Cloud cleanup failed; falling back to local cleanup");
    if (auto init = deps.engine->ensure_llm_initialized(); !init) {
      logger()->error("Local cleanup fallback aborted because orchestrator could not restart: {}",
                      init.error().message);
      log_fallback(stage, "local", "local_unavailable");
      return;
    }
    auto local = deps.engine->run_llm_post_process_guarded(request(true), {});
    if (local.llm_applied && !local.timed_out) {
      logger()->info("Local cleanup fallback succeeded after cloud failure");
      log_fallback(stage, "local", "local_success");
      out.result = std::move(local);
      out.use_cloud_llm_for_cleanup = false;
    } else {
      logger()->error("Local cleanup fallback failed; delivering fallback text");
      log_fallback(stage, "local", "local_failed");
    }
  }

  void run() {
    const auto start = runtime.clock().now();
    out.use_cloud_llm_for_cleanup = in.use_cloud_llm_for_cleanup;
    std::optional<LlmPostProcessResult> produced;
    // A. 1. The light clean-up runs for a light-preference dictation too: with the preference on,
    // the main clean-up is not a candidate, so `llm_should_run` alone would never reach it.
    const bool light_wanted =
        in.llm_should_run ||
        (in.light_cleanup_active && in.policy == PostAsrPolicy::Run && !in.skip_llm_post_processing);
    if (light_wanted && in.local_ai_for_turn && !in.assistant_requested && !out.use_cloud_llm_for_cleanup)
      produced = light();
    if (!produced && !in.llm_should_run) {
      LlmPostProcessResult r;
      r.text = in.regional_semantic_html.value_or(in.transcript);
      r.llm_attempted = r.llm_applied = in.regional_cleanup_pending;
      r.semantic_output =
          !in.regional_ungrounded && regional_fallback_semantic_html_output(
                                         in.regional_semantic_html, in.regional_cleanup_pending, in.mode);
      if (in.regional_ungrounded) r.fallback_reason = "ungrounded_cleanup_expansion";
      produced = std::move(r);
    }
    if (!produced && in.regional_cleanup_required) {
      if (deps.regional_cleanup) produced = deps.regional_cleanup(request(false));
      if (!produced) out.use_cloud_llm_for_cleanup = false;
    }
    if (!produced && !out.use_cloud_llm_for_cleanup && !in.local_ai_for_turn)
      produced = transcript_result(in.transcript, "windows_transcript_only_after_cloud_cleanup_failure");
    if (produced) {
      out.result = std::move(*produced);
    } else {
      out.result = main_cleanup();
    }
    result_handling();
    if (in.llm_should_run)
      out.main_llm_ms = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(runtime.clock().now() - start).count());
    out.llm_applied = out.result.llm_applied;
  }
};

}  // namespace

std::string assistant_cloud_failure_panel_payload(bool timed_out, const std::optional<std::string>& reason) {
  nlohmann::json j{{"state", "error"}};
  if (reason && normalized_mode(*reason).find("empty_semantic_output") != std::string::npos) {
    j["error_code"] = "empty_response";
  } else {
    j["error_message"] = timed_out ? "Cloud Agent timed out" : "Cloud Agent unavailable";
  }
  return j.dump();
}

std::optional<std::string> llm_retry_reason(const LlmPostProcessResult& result) {
  if (!result.llm_attempted || result.llm_applied) return std::nullopt;
  if (result.timed_out) return "timeout";
  if (!result.model_used) return "sidecar unavailable";
  return "empty output";
}

bool should_retry_llm_post_process_on_stop_path(const LlmPostProcessResult& result, bool skip,
                                                bool local_route) {
  if (!local_route || skip) return false;
  if (result.model_used == std::optional<std::string>(kLightModel)) return false;
  return llm_retry_reason(result).has_value();
}

CleanupRunOutcome run_cleanup(const CleanupRunInputs& in, const CleanupRunDeps& deps,
                              core::Runtime& runtime) {
  Run run{in, deps, runtime, {}};
  run.run();
  return std::move(run.out);
}

}  // namespace tivro::commands::recording
