#include "app/commands/llm/post_process.h"

#include <gtest/gtest.h>

#include "core/sim_clock.h"

namespace tivro::commands::llm {
namespace {

using namespace std::chrono_literals;

TEST(PostProcessEntry, BlankTextReturnsAtOnceAndAFailingRunFallsBackToTheText) {
  int calls = 0;
  InnerRun counting = [&](const std::string&, const RunInputs&, CancelFlag) {
    ++calls;
    return LlmPostProcessResult{"cleaned"};
  };
  EXPECT_EQ(process_text_with_llm("   ", {}, counting).final_text, "   ");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(process_text_with_llm("hi", {}, counting).final_text, "cleaned");
  InnerRun throwing = [](const std::string&, const RunInputs&, CancelFlag) -> LlmPostProcessResult {
    throw std::runtime_error("boom");
  };
  auto r = process_text_with_llm("<<TASK: x>>\n\nthe text", {}, throwing);
  EXPECT_EQ(r.final_text, "the text");
  EXPECT_EQ(r.failure_code, "panic");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(process_text_with_llm_with_cancel_token("x", flag, {}, throwing).failure_code, "panic");
}

TEST(PostProcessEntry, StreamTimeLimitSchedule) {
  core::Clock::time_point t{std::chrono::seconds(100)};
  using K = StreamWaitKind;
  // No chunk yet: the nearer of the first-chunk and total deadlines.
  EXPECT_EQ(next_llm_stream_timeout(t, t + 10s, t + 3s, std::nullopt, std::nullopt, 5s),
            std::make_pair(core::Clock::duration(3s), K::FirstChunk));
  EXPECT_EQ(next_llm_stream_timeout(t, t + 2s, t + 3s, std::nullopt, std::nullopt, 5s),
            std::make_pair(core::Clock::duration(2s), K::Total));
  // A chunk arrived, no stall limit: the total deadline.
  EXPECT_EQ(next_llm_stream_timeout(t, t + 2s, t + 3s, t - 1s, t, std::nullopt),
            std::make_pair(core::Clock::duration(2s), K::Total));
  // First chunk at t, last at t+3 s, 5 s stall limit, now t+4 s: 4 s of stall even with 1 s total left.
  EXPECT_EQ(next_llm_stream_timeout(t + 4s, t + 5s, t + 1s, t, t + 3s, 5s),
            std::make_pair(core::Clock::duration(4s), K::Stall));
  // Past deadlines saturate at zero.
  EXPECT_EQ(next_llm_stream_timeout(t, t - 1s, t - 2s, std::nullopt, std::nullopt, std::nullopt).first,
            core::Clock::duration::zero());
}

TEST(PostProcessEntry, TimingSummaryAndLogLine) {
  auto s = summarize_llm_timing("0123456789", 2s, core::Clock::duration::zero(), std::nullopt, 4, 20, 1, 10);
  EXPECT_EQ(s.est_tokens, 3u);
  EXPECT_EQ(s.wps, 0);
  EXPECT_EQ(s.tokps, 0);
  EXPECT_EQ(s.out_chars_per_sec, 0);
  EXPECT_EQ(s.in_chars_per_sec, 10);
  EXPECT_EQ(s.ms_per_in_word, 500);
  auto none = summarize_llm_timing("", 1s, 1s, std::nullopt, 0, 0, 0, 0);
  EXPECT_EQ(none.avg_ms_per_word_out, 0);
  EXPECT_NE(format_llm_timing("local", s).find("ttfb_ms=None "), std::string::npos);
  auto with = summarize_llm_timing("a b", 2s, 1s, 250ms, 1, 1, 1, 1);
  EXPECT_NE(format_llm_timing("local", with).find("ttfb_ms=Some(250) "), std::string::npos);
  EXPECT_EQ(count_words("  a  b\tc\n"), 3u);
}

TEST(PostProcessEntry, NoteWritesAndCancelWait) {
  EXPECT_FALSE(local_llm_request_yields_to_note_write(true, false, "Professional_Note "));
  EXPECT_TRUE(local_llm_request_yields_to_note_write(true, false, "note"));
  EXPECT_FALSE(local_llm_request_yields_to_note_write(false, false, "note"));
  EXPECT_FALSE(local_llm_request_yields_to_note_write(true, true, "note"));

  core::SimClock clock;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> returned{false};
  std::thread waiter([&] { returned = wait_until_cancelled(flag, clock); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(200ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(returned);
  flag->store(true);
  clock.advance(50ms);
  waiter.join();
  EXPECT_TRUE(returned);
}

TEST(PostProcessEntry, DroppingAnEndedRequestOnlyCancels) {
  core::Runtime runtime;
  tivro::llm::FacadeSlot slot;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> weak = held;
  {
    LocalRequestCleanup cleanup(slot, runtime, flag, std::move(held));
    cleanup.mark_ended();
  }
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(weak.expired());  // no task took the guard
}

}  // namespace
}  // namespace tivro::commands::llm
