#include "app/llm/token_budget.h"

#include <algorithm>
#include <cmath>

#include "app/llm/env_values.h"
#include "core/ascii.h"
#include "core/utf8.h"

namespace tivro::llm::token_budget {

namespace {

double chars_per_token(char32_t cp, bool english) {
  if (cp < 0x400) return english ? 4.0 : 4.0 / 1.55;
  if (cp <= 0x52F) return 2.5;                                                       // Cyrillic
  if (cp >= 0x590 && cp <= 0x6FF) return 2.0;                                        // Hebrew, Arabic
  if (cp >= 0x900 && cp <= 0x97F) return 1.5;                                        // Devanagari
  if (cp >= 0x3040 && cp <= 0x30FF) return 1.0;                                      // kana
  if (cp >= 0xAC00 && cp <= 0xD7AF) return 1.0;                                      // Hangul
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF)) return 0.8;  // CJK
  return 3.0;
}

std::uint32_t estimate(std::string_view text, bool english) {
  double total = 0;
  for (const auto& ch : core::decode_utf8_chars(text)) {
    // Each byte of an ill-formed sequence counts as one Latin character.
    if (ch.valid) {
      total += 1.0 / chars_per_token(ch.cp, english);
    } else {
      total += static_cast<double>(ch.length) / chars_per_token(U'?', english);
    }
  }
  double up = std::ceil(total - 1e-9);
  if (up < 1) return 1;
  if (up > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(up);
}

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  std::uint64_t s = std::uint64_t{a} + b;
  return s > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(s);
}

}  // namespace

std::uint32_t estimate_tokens_from_text(std::string_view text) {
  return estimate(text, true);
}

std::uint32_t estimate_tokens_from_text_for_language(std::string_view text, std::string_view language) {
  std::string code = core::ascii_lower(core::ascii_trim(language));
  bool english = code.empty() || code == "en" || code.starts_with("en-");
  return estimate(text, english);
}

std::uint32_t safety_margin(std::uint32_t context_size) {
  if (context_size <= 2048) return 200;
  if (context_size <= 3072) return 300;
  if (context_size <= 4096) return 400;
  if (context_size <= 8192) return 500;
  return 600;
}

TokenBudget compute_token_budget(const BudgetInput& in) {
  TokenBudget b;
  std::uint32_t prompt = 0;
  if (in.messages != nullptr && !in.messages->empty()) {
    for (const auto& m : *in.messages) {
      prompt = sat_add(prompt, sat_add(estimate_tokens_from_text_for_language(m.content, in.language), 8));
    }
  } else {
    prompt = estimate_tokens_from_text_for_language(in.text, in.language);
  }
  b.prompt_tokens = prompt;
  std::uint32_t input_tokens = estimate_tokens_from_text_for_language(in.text, in.language);
  std::uint32_t desired = sat_add(input_tokens, 32);
  if (in.mode == RewriteMode::MeetingSummary) desired = sat_add(input_tokens, input_tokens / 2);
  if (in.mode == RewriteMode::SlackTags)
    desired = sat_add(static_cast<std::uint32_t>(input_tokens * 0.4), 32);
  if (in.max_output_chars) desired = std::min(desired, sat_add(*in.max_output_chars / 4, 1));
  b.desired_output = desired;
  std::uint32_t used = sat_add(prompt, safety_margin(in.context_size));
  b.room = in.context_size > used ? in.context_size - used : 0;
  b.output_budget = std::min({desired, in.output_cap, b.room});
  return b;
}

TokenBudget reserve_semantic_html_output(TokenBudget budget, std::optional<std::uint32_t>,
                                         std::optional<std::uint32_t>) {
  std::uint32_t extra = (budget.desired_output + 7) / 8;
  budget.desired_output = sat_add(budget.desired_output, extra);
  budget.output_budget = std::min(budget.desired_output, budget.room);
  return budget;
}

}  // namespace tivro::llm::token_budget
