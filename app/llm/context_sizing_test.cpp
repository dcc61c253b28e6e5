#include "app/llm/context_sizing.h"

#include <gtest/gtest.h>

#include "app/llm/model_params.h"

namespace tivro::llm {
namespace {

TEST(ContextSizing, StepTableAndModeEstimates) {
  struct Case {
    std::uint32_t got, want;
  };
  std::vector<Case> cases = {
      {target_context_for_required_tokens(1), 4096},
      {target_context_for_required_tokens(4096), 4096},
      {target_context_for_required_tokens(4097), 6144},
      {target_context_for_required_tokens(32768), 32768},
      {target_context_for_required_tokens(40000), 32768},
      {target_context_for_duration(0), 4096},
      {target_context_for_duration(60), 4096},
      {target_context_for_duration(600), 8192},
      {target_context_for_duration(1200), 12288},
      {target_context_for_duration(-5), 4096},
      {target_context_for_mode(RewriteMode::MeetingSummary, 300), 6144},
      {target_context_for_mode(RewriteMode::Assistant, 100000), 12288},
      {target_context_for_mode_tokens(RewriteMode::Note, 250), 4096},
      {target_context_for_mode_tokens(RewriteMode::Note, 2000), 6144},
      {target_context_for_mode_tokens(RewriteMode::Note, 3750), 8192},
      {target_context_for_mode_tokens(RewriteMode::Note, 3751), 8192},
      {target_context_for_mode_tokens(RewriteMode::Email, 2500), 8192},
      {target_context_for_mode_tokens(RewriteMode::SlackTags, 5000), 8192},
      {required_context_for_mode_text(RewriteMode::None, "x", "en"), 4096},
      {required_context_for_mode_text(RewriteMode::Assistant, "x", "en"), 12288},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  // The exact sums of the table's worked examples.
  EXPECT_EQ(output_estimate_for_mode(RewriteMode::Clean, 2500) + 2500 + 1000 + 256, 6288u);
  EXPECT_EQ(output_estimate_for_mode(RewriteMode::Note, 3751) + 3751 + 700 + 256, 7133u);
}

TEST(ContextSizing, ARenderedRequestGetsTheSmallestStepThatKeepsItsOutput) {
  LlmRequest short_request;
  short_request.text = "hello there";
  short_request.language = "en";
  EXPECT_EQ(required_context_for_request(short_request), 4096u);
  LlmRequest long_request = short_request;
  long_request.text = std::string(40000, 'a');  // about 10000 tokens in, as many out
  EXPECT_EQ(required_context_for_request(long_request), 24576u);
  LlmRequest none = long_request;
  none.mode = RewriteMode::None;
  EXPECT_EQ(required_context_for_request(none), 4096u);
}

TEST(ModelParams, FamilyModelAndModeChooseTheSampling) {
  EXPECT_EQ(guess_model_type("qwen3p5-4b-instruct-q4_k_m"), ModelType::Qwen3);
  EXPECT_EQ(guess_model_type("My-QWEN-model"), ModelType::Qwen3);
  EXPECT_EQ(guess_model_type(""), ModelType::Unknown);
  EXPECT_EQ(guess_model_type("gemma-3-270m"), ModelType::Unknown);

  LlmRequest r;
  r.mode = RewriteMode::Clean;
  r.temperature = 0.2f;
  auto p = params_for(ModelType::Qwen3, std::string(kHighTierModelId), r, 4096);
  EXPECT_EQ(p.temperature, 0.2f);
  EXPECT_EQ(p.top_p, 0.8f);
  EXPECT_EQ(p.top_k, 20u);
  EXPECT_EQ(p.presence_penalty, 1.5f);
  EXPECT_EQ(p.repeat_penalty, 1.0f);
  EXPECT_EQ(p.max_tokens, 256u);
  EXPECT_EQ(p.stop, std::vector<std::string>{"<|im_end|>"});
  EXPECT_EQ(p.budget_context_size, 4096u);

  r.temperature.reset();
  r.max_tokens = 0;
  r.mode = RewriteMode::Translate;
  EXPECT_EQ(params_for(ModelType::Qwen3, std::string(kHighTierModelId), r, 2048).temperature, 1.0f);
  EXPECT_EQ(params_for(ModelType::Qwen3, std::string("qwen3-4b-instruct-2507-q4_k_m"), r, 2048).temperature,
            0.7f);
  EXPECT_EQ(params_for(ModelType::Qwen3, std::nullopt, r, 2048).max_tokens, 1u);
  r.mode = RewriteMode::MeetingSummary;
  EXPECT_EQ(params_for(ModelType::Qwen3, std::nullopt, r, 2048).temperature, 0.6f);
  r.mode = RewriteMode::Email;
  auto u = params_for(ModelType::Unknown, std::nullopt, r, 512);
  EXPECT_EQ(u.temperature, 0.65f);
  EXPECT_EQ(u.repeat_penalty, 1.2f);
  EXPECT_EQ(u.budget_context_size, 1024u);
}

}  // namespace
}  // namespace tivro::llm
