#pragma once
// The model family of a loaded model and the sampling parameters of a request, from the family, the
// exact model id and the rewrite mode.

#include <optional>
#include <string>
#include <string_view>

#include "app/llm/types.h"

namespace tivro::llm {

inline constexpr std::string_view kHighTierModelId = "qwen3p5-4b-instruct-q4_k_m";
inline constexpr std::string_view kStopSequence = "<|im_end|>";

ModelType guess_model_type(std::string_view model_id);

// Sampling values of the family/model/mode table, the "<|im_end|>" stop, the request's overrides and
// the token-budget sizes. `model_id` is the request's model, else the current one.
GenerationParams params_for(ModelType type, const std::optional<std::string>& model_id,
                            const LlmRequest& request, std::uint32_t server_ctx_size);

}  // namespace tivro::llm
