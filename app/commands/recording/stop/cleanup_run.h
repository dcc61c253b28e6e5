#pragma once
// The clean-up run of a stop: light clean-up, the main clean-up (local or cloud under a guard
// timer), one retry of a failed local clean-up and the cloud-to-local fallback ladder. Whatever
// happens the run ends with one result whose text is deliverable.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/recording/cleanup_services.h"
#include "app/commands/recording/stop/language_mode.h"
#include "core/clock.h"
#include "core/runtime.h"

namespace tivro::commands::recording {

std::optional<std::string> llm_retry_reason(const LlmPostProcessResult& result);
bool should_retry_llm_post_process_on_stop_path(const LlmPostProcessResult& result, bool skip,
                                                bool local_route);

// The assistant panel's payload for a failed cloud agent (JSON text): an empty answer, a timeout or
// an unavailable agent.
std::string assistant_cloud_failure_panel_payload(bool timed_out, const std::optional<std::string>& reason);

struct CleanupRunInputs {
  std::string transcript;
  std::string cleanup_input;
  std::string mode;
  float audio_duration_s = 0;
  CleanupRequest prepared;
  PostAsrPolicy policy = PostAsrPolicy::Run;
  bool llm_should_run = false;
  bool use_cloud_llm_for_cleanup = false;
  bool regional_cleanup_required = false;
  bool assistant_requested = false;
  bool local_ai_for_turn = false;
  bool local_route = false;
  bool light_cleanup_active = false;
  bool skip_llm_post_processing = false;
  bool regional_cleanup_pending = false;
  std::optional<std::string> regional_semantic_html;
  bool regional_ungrounded = false;
};

struct CleanupRunDeps {
  std::shared_ptr<CleanupEngine> engine;
  std::shared_ptr<LightCleanup> light;  // may be null: no light clean-up on this build
  // The regional clean-up service; none on failure (which abandons the cloud path).
  std::function<std::optional<LlmPostProcessResult>(const CleanupRequest&)> regional_cleanup;
  // Marks clean-up as flaky in the slow clean-up statistics.
  std::function<void(std::chrono::seconds)> mark_cleanup_flaky_for;
  // No newer recording started and this session is not cancelled.
  std::function<bool()> session_still_current;
};

struct CleanupRunOutcome {
  LlmPostProcessResult result;
  std::optional<std::string> cleanup_failed_stage;  // "cleanup_timeout" or "cleanup_failure"
  bool use_cloud_llm_for_cleanup = false;
  std::optional<uint64_t> main_llm_ms;
  bool llm_attempted = false;
  bool llm_applied = false;
  bool assistant_cloud_failure = false;  // the assistant panel must show the cloud failure
};

CleanupRunOutcome run_cleanup(const CleanupRunInputs& in, const CleanupRunDeps& deps, core::Runtime& runtime);

}  // namespace tivro::commands::recording
