#include "app/llm/context_sizing.h"

#include <algorithm>
#include <cmath>

#include "app/llm/http_engine.h"
#include "core/log.h"

namespace tivro::llm {

namespace {

constexpr std::uint32_t kMaxU32 = 4294967295u;

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  std::uint64_t s = std::uint64_t{a} + b;
  return s > kMaxU32 ? kMaxU32 : static_cast<std::uint32_t>(s);
}

// ceil(factor * tokens) in single precision, clamped to the unsigned 32-bit range.
std::uint32_t ceil_product(float factor, std::uint32_t tokens) {
  float product = static_cast<float>(tokens) * factor;
  float up = std::ceil(product);
  if (!(up > 0.0f)) return 0;
  if (up > 4294967040.0f) return kMaxU32;
  return static_cast<std::uint32_t>(up);
}

std::uint32_t duration_tokens(float seconds) {
  float s = std::max(seconds, 0.0f);
  float tokens = std::ceil(s / 60.0f * 250.0f);
  if (tokens < 1.0f) return 1;
  if (tokens > 4294967040.0f) return kMaxU32;
  return static_cast<std::uint32_t>(tokens);
}

}  // namespace

std::uint32_t target_context_for_required_tokens(std::uint32_t required) {
  for (auto step : kContextSteps) {
    if (step >= required) return step;
  }
  return kMaxContext;
}

std::uint32_t output_estimate_for_mode(RewriteMode mode, std::uint32_t t) {
  switch (mode) {
    case RewriteMode::SlackTags:
      return sat_add(ceil_product(0.4f, t), 32);
    case RewriteMode::Email:
    case RewriteMode::Translate:
      return sat_add(ceil_product(1.05f, t), 32);
    case RewriteMode::Note:
      if (t <= 500) return std::max(sat_add(t, t), 300u);
      if (t <= 1250) return sat_add(1000, ceil_product(0.4f, t - 500));
      if (t <= 3750) return sat_add(1300, ceil_product(0.45f, t - 1250));
      return sat_add(2425, ceil_product(0.35f, t - 3750));
    case RewriteMode::MeetingSummary:
      return ceil_product(1.5f, t);
    default:
      return sat_add(t, 32);
  }
}

std::uint32_t overhead_for_mode(RewriteMode mode) {
  switch (mode) {
    case RewriteMode::SlackTags:
    case RewriteMode::Note:
      return 700;
    case RewriteMode::MeetingSummary:
      return 1200;
    default:
      return 1000;
  }
}

std::uint32_t target_context_for_mode_tokens(RewriteMode mode, std::uint32_t tokens) {
  if (mode == RewriteMode::None) return 4096;
  if (mode == RewriteMode::Assistant) return 12288;
  std::uint32_t required =
      sat_add(sat_add(sat_add(tokens, output_estimate_for_mode(mode, tokens)), overhead_for_mode(mode)), 256);
  return target_context_for_required_tokens(required);
}

std::uint32_t target_context_for_duration(float seconds) {
  return target_context_for_mode_tokens(RewriteMode::Clean, duration_tokens(seconds));
}

std::uint32_t target_context_for_mode(RewriteMode mode, float seconds) {
  if (mode == RewriteMode::Assistant) return 12288;
  return target_context_for_mode_tokens(mode, duration_tokens(seconds));
}

std::uint32_t required_context_for_mode_text(RewriteMode mode, std::string_view text,
                                             std::string_view language) {
  if (mode == RewriteMode::Assistant) return 12288;
  if (mode == RewriteMode::None) return 4096;
  return target_context_for_mode_tokens(mode,
                                        token_budget::estimate_tokens_from_text_for_language(text, language));
}

token_budget::TokenBudget request_token_budget(const LlmRequest& request,
                                               const std::vector<ChatMessage>& messages,
                                               std::uint32_t context_size, std::uint32_t largest_context) {
  token_budget::BudgetInput in;
  in.mode = request.mode;
  in.max_output_chars = request.max_output_chars;
  in.max_output_words = request.max_output_words;
  in.text = request.text;
  in.language = request.language;
  in.messages = &messages;
  in.context_size = context_size;
  in.largest_context = largest_context;
  auto budget = token_budget::compute_token_budget(in);
  switch (request.mode) {
    case RewriteMode::Clean:
    case RewriteMode::Email:
    case RewriteMode::Note:
    case RewriteMode::Translate:
    case RewriteMode::Assistant:
      budget = token_budget::reserve_semantic_html_output(budget, request.max_output_chars,
                                                          request.max_output_words);
      break;
    default:
      break;
  }
  return budget;
}

std::uint32_t required_context_for_request(const LlmRequest& request) {
  if (request.mode == RewriteMode::None) return 4096;
  if (request.mode == RewriteMode::MeetingSummary) {
    return required_context_for_mode_text(request.mode, request.text, request.language);
  }
  if (request.mode == RewriteMode::Assistant) return 12288;
  auto messages = build_chat_messages(request);
  if (!messages) {
    core::log::get("tivro::llm::sidecar_orchestrator")
        ->warn(
            "Failed to render prompt for context sizing; using legacy mode estimate: {} (mode={}, "
            "language={})",
            messages.error().display(), as_str(request.mode), request.language);
    return required_context_for_mode_text(request.mode, request.text, request.language);
  }
  auto at_max = request_token_budget(request, *messages, kMaxContext, kMaxContext);
  if (at_max.room < 2) return kMaxContext;
  for (auto step : kContextSteps) {
    auto b = request_token_budget(request, *messages, step, kMaxContext);
    if (b.room >= 2 && b.output_budget >= at_max.output_budget) return step;
  }
  return kMaxContext;
}

}  // namespace tivro::llm
