#pragma once
// Token estimates of texts and the prompt/output budget of a request. The estimate is a character
// count divided by a per-script characters-per-token figure, so it needs no tokenizer.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/llm/types.h"

namespace tivro::llm::token_budget {

std::uint32_t estimate_tokens_from_text(std::string_view text);
std::uint32_t estimate_tokens_from_text_for_language(std::string_view text, std::string_view language);

struct BudgetInput {
  RewriteMode mode = RewriteMode::Clean;
  std::optional<std::uint32_t> max_output_chars;
  std::optional<std::uint32_t> max_output_words;
  std::string_view text;
  std::string_view language;
  const std::vector<ChatMessage>* messages = nullptr;
  std::uint32_t context_size = 4096;
  std::uint32_t largest_context = 32768;
  std::uint32_t output_cap = 40960;
};

struct TokenBudget {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t desired_output = 0;
  std::uint32_t output_budget = 0;  // tokens the model may generate
  std::uint32_t room = 0;           // context left after the prompt and the safety margin
};

std::uint32_t safety_margin(std::uint32_t context_size);
TokenBudget compute_token_budget(const BudgetInput& input);
// Adds output room for semantic HTML markup (about an eighth more output).
TokenBudget reserve_semantic_html_output(TokenBudget budget, std::optional<std::uint32_t> max_output_chars,
                                         std::optional<std::uint32_t> max_output_words);

}  // namespace tivro::llm::token_budget
