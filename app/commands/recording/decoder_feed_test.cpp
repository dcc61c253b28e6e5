#include "app/commands/recording/decoder_feed.h"

#include <gtest/gtest.h>

#include <expected>
#include <numeric>

namespace tivro::commands::recording {
namespace {
using namespace std::chrono_literals;

struct FakeDecoder {
  bool recording = true;
  std::vector<float> received;
  std::vector<std::size_t> pushes;
  bool is_recording() const { return recording; }
  std::expected<void, std::string> push_audio_chunk(std::span<const float> s) {
    received.insert(received.end(), s.begin(), s.end());
    pushes.push_back(s.size());
    return {};
  }
};

std::vector<float> ramp(std::size_t n, float start) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(DecoderPendingFeedTest, KeepsTheNewestSamplesWithinTheLimit) {
  DecoderPendingFeed feed(32'000);
  feed.note_lock_busy_post_ready(ramp(30'000, 0));
  feed.note_lock_busy_post_ready(ramp(5'000, 30'000));
  EXPECT_EQ(feed.overflow(), 3'000u);
  ASSERT_EQ(feed.pending().size(), 32'000u);
  EXPECT_EQ(feed.pending().front(), 3'000.0f) << "the oldest audio is what goes";
  EXPECT_EQ(feed.pending().back(), 34'999.0f);

  feed.note_lock_busy_post_ready(ramp(40'000, 100'000));
  EXPECT_EQ(feed.overflow(), 3'000u + 32'000u + 8'000u);
  EXPECT_EQ(feed.pending().front(), 108'000.0f);
  EXPECT_EQ(feed.pending_peak(), 32'000u);
  EXPECT_EQ(feed.busy_post_ready(), 3u);

  DecoderPendingFeed zero(0);
  zero.note_lock_busy_post_ready(ramp(10, 0));
  zero.note_lock_busy_post_ready({});
  EXPECT_EQ(zero.busy_post_ready(), 2u);
  EXPECT_TRUE(zero.pending().empty());
  EXPECT_EQ(zero.overflow(), 0u);

  FakeDecoder d;
  zero.flush_pending(d);
  EXPECT_EQ(zero.flushes(), 0u) << "an empty feed flushes nothing";
}

TEST(DecoderFeedTest, PrerollThenPendingReachTheDecoderInCaptureOrder) {
  LockCell<std::shared_ptr<FakeDecoder>> slot{"slot"};
  DecoderFeed<FakeDecoder> feed(slot, "primary", 10, true);  // limit 20 samples
  feed.feed(ramp(15, 0), true);                              // no decoder yet: pre-roll
  feed.feed(ramp(15, 15), false);                            // switch off: pre-roll, newest 20 kept
  EXPECT_EQ(feed.preroll().size(), 20u);
  auto decoder = std::make_shared<FakeDecoder>();
  slot.set(decoder);
  {
    auto held = slot.lock();  // another holder, e.g. the warm-up
    feed.feed(ramp(5, 30), true);
  }
  EXPECT_EQ(feed.pending().busy_pre_ready(), 1u);
  EXPECT_FALSE(feed.fed());
  feed.feed(ramp(5, 35), true);
  EXPECT_TRUE(feed.fed());
  {
    auto held = slot.lock();
    feed.feed(ramp(5, 40), true);  // busy after ready: pending
  }
  feed.feed(ramp(5, 45), true);
  std::vector<float> expected = ramp(35, 15);  // the newest 2 s of pre-roll, then everything in order
  EXPECT_EQ(decoder->received, expected);
  EXPECT_EQ(feed.pending().flushes(), 1u);
}

TEST(DecoderFeedTest, ShutdownFlushOnlyIntoAFreeRecordingDecoder) {
  LockCell<std::shared_ptr<FakeDecoder>> slot("slot", std::make_shared<FakeDecoder>());
  DecoderFeed<FakeDecoder> feed(slot, "primary", 10, true);
  feed.feed(ramp(5, 0), true);
  {
    auto held = slot.lock();
    feed.feed(ramp(5, 5), true);
  }
  {
    auto held = slot.lock();
    feed.flush_at_shutdown("primary_shutdown");
  }
  EXPECT_EQ(feed.pending().pending().size(), 5u) << "busy: left for the report";
  (*slot.lock())->recording = false;
  feed.flush_at_shutdown("primary_shutdown");
  EXPECT_EQ(feed.pending().pending().size(), 5u) << "not recording: left";
  (*slot.lock())->recording = true;
  slot.poison_for_tests();
  feed.flush_at_shutdown("primary_shutdown");
  EXPECT_TRUE(feed.pending().pending().empty()) << "a poisoned lock is taken over";
  EXPECT_EQ((*slot.lock())->received.size(), 10u);
}

TEST(ShutdownDeadlineTest, GraceFollowsRecentSpeech) {
  const core::Clock::time_point now{10s};
  EXPECT_FALSE(recording_audio_shutdown_deadline(false, std::nullopt, now, true, now));
  EXPECT_EQ(recording_audio_shutdown_deadline(true, std::nullopt, now, false, std::nullopt), now + 60ms);
  EXPECT_EQ(recording_audio_shutdown_deadline(true, std::nullopt, now, false, now - 500ms), now + 180ms);
  EXPECT_EQ(recording_audio_shutdown_deadline(true, std::nullopt, now, false, now - 701ms), now + 60ms);
  EXPECT_EQ(recording_audio_shutdown_deadline(true, now + 60ms, now + 10ms, false, now - 701ms), now + 60ms);
  EXPECT_EQ(recording_audio_shutdown_deadline(true, now + 60ms, now + 10ms, true, now + 10ms), now + 190ms);
}

}  // namespace
}  // namespace tivro::commands::recording
