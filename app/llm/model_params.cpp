#include "app/llm/model_params.h"

#include <algorithm>

#include "app/llm/env_values.h"
#include "core/ascii.h"

namespace tivro::llm {

ModelType guess_model_type(std::string_view model_id) {
  std::string lower = core::ascii_lower(model_id);
  if (lower.find("qwen3") != std::string::npos || lower.find("qwen-3") != std::string::npos ||
      lower.find("qwen") != std::string::npos) {
    return ModelType::Qwen3;
  }
  return ModelType::Unknown;
}

GenerationParams params_for(ModelType type, const std::optional<std::string>& model_id,
                            const LlmRequest& request, std::uint32_t server_ctx_size) {
  GenerationParams p;
  p.min_p = 0.0f;
  auto set = [&](float t, float tp, std::uint32_t tk, float pres, float rep) {
    p.temperature = t;
    p.top_p = tp;
    p.top_k = tk;
    p.presence_penalty = pres;
    p.repeat_penalty = rep;
  };
  RewriteMode m = request.mode;
  if (type == ModelType::Unknown) {
    set(m == RewriteMode::Email ? 0.65f : 0.7f, 0.9f, 40, 0.0f, 1.2f);
  } else if (model_id && *model_id == kHighTierModelId) {
    if (m == RewriteMode::MeetingSummary || m == RewriteMode::Translate) {
      set(1.0f, 0.95f, 20, 1.5f, 1.0f);
    } else if (m == RewriteMode::Assistant) {
      set(0.7f, 0.8f, 20, 0.0f, 1.0f);
    } else {
      set(0.7f, 0.8f, 20, 1.5f, 1.0f);
    }
  } else {
    if (m == RewriteMode::MeetingSummary) {
      set(0.6f, 0.95f, 20, 1.5f, 1.0f);
    } else if (m == RewriteMode::Assistant) {
      set(0.7f, 0.8f, 20, 0.0f, 1.0f);
    } else {
      set(0.7f, 0.8f, 20, 1.5f, 1.0f);
    }
  }
  p.stop = {std::string(kStopSequence)};
  if (request.temperature) p.temperature = *request.temperature;
  p.max_tokens = request.max_tokens ? std::max(*request.max_tokens, 1u) : 256;
  p.budget_context_size = std::max(server_ctx_size, 1024u);
  p.budget_output_cap = 40960;
  p.id_slot = request.id_slot;
  p.cache_prompt = request.cache_prompt;
  p.max_output_chars = request.max_output_chars;
  p.max_output_words = request.max_output_words;
  return p;
}

}  // namespace tivro::llm
