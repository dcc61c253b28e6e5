#include "app/llm/background_run.h"

#include <gtest/gtest.h>

#include "core/sim_clock.h"

namespace tivro::llm {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundRun, PromptBoundAndStagedPrefillPoints) {
  auto one = [](std::size_t chars) { return std::vector<ChatMessage>{{"user", std::string(chars, 'a')}}; };
  EXPECT_EQ(rendered_prompt_tokens_upper_bound(one(806 * 4)), 1024u);
  EXPECT_EQ(rendered_prompt_tokens_upper_bound(one(807 * 4)), 1025u);
  EXPECT_EQ(prefill_stage_ends(10, 0), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(prefill_stage_ends(10, 4), (std::vector<std::uint32_t>{4, 8}));
  EXPECT_TRUE(prefill_stage_ends(4, 4).empty());
}

TEST(BackgroundRun, RefusesOversizedPromptsAndReportsAMissingFacade) {
  core::SimClock clock;
  BackgroundLlmGate gate(clock);
  FacadeSlot facade;
  std::atomic<bool> cancel{false};
  auto big = std::vector<ChatMessage>{{"user", std::string(807 * 4, 'a')}};
  auto r = run_background_request(big, {}, cancel, facade, gate);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "background prompt has about 1025 tokens; the limit is 1024");

  clock.advance(2s);  // past the settle of a new gate
  auto small = std::vector<ChatMessage>{{"user", "hello"}};
  r = run_background_request(small, {}, cancel, facade, gate);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "background LLM unavailable: LLM orchestrator not initialized");

  cancel = true;
  r = run_background_request(small, {}, cancel, facade, gate);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BackgroundLlmError::Kind::Cancelled);
}

}  // namespace
}  // namespace tivro::llm
