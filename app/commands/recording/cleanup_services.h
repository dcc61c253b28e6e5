#pragma once
// What the stop's clean-up run needs of the language-model modules: the guarded clean-up call,
// re-initialisation of the local model, the light on-device clean-up and the grounding check.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/commands/recording/cleanup_result.h"
#include "app/commands/recording/error.h"

namespace tivro::commands::recording {

enum class CloudPreference { Unset, Cloud, Local };

// The prepared clean-up request (the input text is set per call).
struct CleanupRequest {
  std::string input_text;
  std::string mode;
  std::string task_label = "rewrite";
  std::optional<std::string> language;
  std::optional<std::string> destination;
  std::optional<std::string> emphasis_target;
  std::vector<std::string> low_confidence_hint_words;
  std::vector<std::string> protected_literals;
  std::optional<std::string> session_local_llm_route;
  bool cloud_pinned = false;
  CloudPreference cloud_preference = CloudPreference::Unset;
  uint64_t session_id = 0;
};

class CleanupEngine {
 public:
  virtual ~CleanupEngine() = default;
  // Never fails: a failure comes back as a result with `llm_attempted` set and `llm_applied` false,
  // its text the request's input. Work that sees the stop token may give up early.
  virtual LlmPostProcessResult run_llm_post_process_guarded(const CleanupRequest& request,
                                                            std::stop_token stop) = 0;
  // (Re)starts the local language model; the error text when it cannot.
  [[nodiscard]] virtual std::expected<void, RecordingError> ensure_llm_initialized() = 0;
  // Stops any running prompt prefill and warms the local server's prompt cache for this request
  // (label "full_clean"); waited for right before a local clean-up. Nothing the stop reads.
  virtual void prefill_before_local_cleanup(const CleanupRequest& /*request*/) {}
};

struct LightCleanupAttempt {
  bool started = false;
  std::optional<std::string> output;
  // The light model is still eligible and its engine generation unchanged since the attempt began.
  bool engine_still_valid = false;
};

class LightCleanup {
 public:
  virtual ~LightCleanup() = default;
  // None when the light clean-up's conditions do not hold (eligibility, supported job, busy flag,
  // agent conversation, engine lock, memory); otherwise the attempt, bounded to 45 s.
  virtual std::optional<LightCleanupAttempt> try_clean(const std::string& transcript, const std::string& mode,
                                                       std::stop_token stop) = 0;
  // The output adds content not grounded in the source.
  virtual bool has_ungrounded_expansion(const std::string& source, const std::string& output) = 0;
};

}  // namespace tivro::commands::recording
