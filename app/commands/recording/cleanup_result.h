#pragma once
// The outcome of one language-model clean-up of a dictation. A failed clean-up is still a result:
// its `text` is the deliverable fallback and `fallback_reason` names the case.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tivro::commands::recording {

enum class PrefillCacheHit { NotRequested, StrongHit, WeakHit, EffectiveMiss };

const char* prefill_cache_hit_label(PrefillCacheHit hit);

struct PrefillStats {
  PrefillCacheHit cache_hit = PrefillCacheHit::NotRequested;
  uint32_t cached_tokens = 0;
  uint32_t prompt_tokens = 0;
  double prompt_ms = 0.0;
};

// The identity of the prompt that was sent (what traces and the prompt run record keep).
struct PromptTrace {
  std::string template_profile;
  std::string template_id;
  std::string template_version;
  std::string language;
  std::optional<std::string> style_group;
  std::optional<std::string> style_language;
  std::optional<std::string> style_preset_id;
  bool style_enabled = false;
  std::vector<std::string> prompt_messages;
};

struct LlmPostProcessResult {
  std::string text;
  std::optional<PromptTrace> prompt_trace;
  std::optional<std::string> model_used;
  std::optional<std::string> cache_use;
  std::optional<std::string> fallback_reason;
  std::optional<PrefillStats> prefill_stats;
  bool timed_out = false;
  bool llm_applied = false;
  bool semantic_output = false;
  bool llm_attempted = false;
};

}  // namespace tivro::commands::recording
