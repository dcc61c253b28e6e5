#pragma once
// Context sizes of the clean-up server: a fixed step table, and the step a rewrite mode and an input
// size (a recording duration, a text or a rendered request) need.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/llm/token_budget.h"
#include "app/llm/types.h"

namespace tivro::llm {

inline constexpr std::array<std::uint32_t, 7> kContextSteps{4096, 6144, 8192, 12288, 16384, 24576, 32768};
inline constexpr std::uint32_t kBaselineContext = 4096;
inline constexpr std::uint32_t kMaxContext = 32768;
inline constexpr std::uint32_t kMinContext = 2048;

std::uint32_t target_context_for_required_tokens(std::uint32_t required);
std::uint32_t output_estimate_for_mode(RewriteMode mode, std::uint32_t tokens);
std::uint32_t overhead_for_mode(RewriteMode mode);
std::uint32_t target_context_for_mode_tokens(RewriteMode mode, std::uint32_t tokens);
std::uint32_t target_context_for_duration(float seconds);
std::uint32_t target_context_for_mode(RewriteMode mode, float seconds);
std::uint32_t required_context_for_mode_text(RewriteMode mode, std::string_view text,
                                             std::string_view language);

// The budget a request gets at `context_size`: the core budget plus, for the modes that write
// marked-up text, room for the markup.
token_budget::TokenBudget request_token_budget(const LlmRequest& request,
                                               const std::vector<ChatMessage>& messages,
                                               std::uint32_t context_size, std::uint32_t largest_context);

// The smallest step at which the rendered request fits without cutting its output short.
std::uint32_t required_context_for_request(const LlmRequest& request);

}  // namespace tivro::llm
