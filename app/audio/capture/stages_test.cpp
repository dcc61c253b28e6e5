// The per-chunk stages of the capture path: downmix, gains, level meter, hand-off telemetry, fence.
#include <gtest/gtest.h>

#include <cmath>

#include "app/audio/capture/callback.h"
#include "core/sim_clock.h"

namespace tivro::audio::capture {
namespace {

using platform::InputBuffer;

TEST(Downmix, ConversionsAndChannelRules) {
  std::vector<std::uint16_t> u{0, 32768, 65535};
  auto c = downmix(InputBuffer{std::span<const std::uint16_t>(u)}, 1, DownmixMode::AdaptiveAverage);
  EXPECT_FLOAT_EQ(c[0], -1.0f);
  EXPECT_FLOAT_EQ(c[1], 0.0f);
  EXPECT_FLOAT_EQ(c[2], 32767.0f / 32768.0f);
  std::vector<std::int16_t> i{-32768};
  EXPECT_FLOAT_EQ(downmix(InputBuffer{std::span<const std::int16_t>(i)}, 1, DownmixMode::AdaptiveAverage)[0],
                  -1.0f);

  std::vector<float> three{0.1f, 0.3f, 0.5f};  // one whole frame of 2 channels, one stray sample
  auto one = downmix(InputBuffer{std::span<const float>(three)}, 2, DownmixMode::AdaptiveAverage);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FLOAT_EQ(one[0], 0.2f);
  std::vector<float> single{0.4f};
  EXPECT_TRUE(downmix(InputBuffer{std::span<const float>(single)}, 2, DownmixMode::AdaptiveAverage).empty());

  std::vector<float> equal{0.2f, -0.2f, 0.2f, -0.2f};  // equal energies: the later channel wins
  EXPECT_FLOAT_EQ(downmix(InputBuffer{std::span<const float>(equal)}, 2, DownmixMode::StrongestChannel)[0],
                  -0.2f);
  EXPECT_FLOAT_EQ(downmix(InputBuffer{std::span<const float>(equal)}, 2, DownmixMode::AdaptiveAverage)[0],
                  -0.2f);
  std::vector<float> same{0.2f, 0.2f, 0.3f, 0.3f};  // identical channels: the average
  auto avg = downmix(InputBuffer{std::span<const float>(same)}, 2, DownmixMode::AdaptiveAverage);
  EXPECT_FLOAT_EQ(avg[1], 0.3f);
  std::vector<float> silent(8, 0.0f);
  EXPECT_EQ(downmix(InputBuffer{std::span<const float>(silent)}, 2, DownmixMode::AdaptiveAverage).size(), 4u);
}

TEST(RawGain, ProfilesShadowAndLimits) {
  EXPECT_FALSE(RawGainStage::create(macos::InputTransportKind::Aggregate));
  EXPECT_FALSE(RawGainStage::create(std::nullopt));
  EXPECT_FLOAT_EQ(RawGainStage::create(macos::InputTransportKind::Bluetooth)->profile().max_gain, 8.0f);

  // USB: rms 0.006 and peak 0.06 ask for min(9.67, 11) clamped to 7; the gain rises by 6 * 0.025.
  auto usb = RawGainStage::create(macos::InputTransportKind::Usb).value();
  std::vector<float> chunk(100, 0.0f);
  chunk[0] = 0.06f;  // peak 0.06, rms 0.006
  auto r = usb.process(chunk).value();
  EXPECT_FLOAT_EQ(r.desired_gain, 7.0f);
  EXPECT_NEAR(r.applied_gain, 1.15f, 1e-6);
  EXPECT_NEAR(chunk[0], 0.06f * 1.15f, 1e-6);

  // Built-in: the first voiced chunk keeps 1.0; a quiet chunk resets the run; two in a row release it.
  auto built_in = RawGainStage::create(macos::InputTransportKind::BuiltIn).value();
  std::vector<float> voiced(100, 0.01f), quiet(100, 0.0f);
  EXPECT_FLOAT_EQ(built_in.process(voiced)->desired_gain, 1.0f);
  built_in.process(quiet);
  EXPECT_FLOAT_EQ(built_in.process(voiced)->desired_gain, 1.0f);
  EXPECT_GT(built_in.process(voiced)->desired_gain, 1.0f);
  EXPECT_FALSE(built_in.startup_shadow());

  // Loud output is limited to ±0.98.
  auto loud = RawGainStage::create(macos::InputTransportKind::Usb).value();
  std::vector<float> quiet_then_peak(1000, 0.001f);
  quiet_then_peak[0] = 0.9f;
  for (int k = 0; k < 200; ++k) {
    std::vector<float> c(1000, 0.001f);
    c[0] = 0.05f;
    loud.process(c);
  }
  loud.process(quiet_then_peak);
  EXPECT_LE(chunk_peak(quiet_then_peak), 0.98f);
}

TEST(RawGain, ResampleLinear) {
  std::vector<float> src{1, 2, 3, 4};
  EXPECT_EQ(resample_linear(src, 1.0005f), src);
  auto up = resample_linear(src, 2.0f);
  ASSERT_EQ(up.size(), 8u);
  EXPECT_FLOAT_EQ(up[1], 1.5f);
  EXPECT_FLOAT_EQ(up[6], 4.0f);
  EXPECT_FLOAT_EQ(up[7], 4.0f);
  std::vector<float> ramp(480);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i);
  auto down = resample_linear(ramp, 16000.0f / 48000.0f);
  ASSERT_EQ(down.size(), 160u);
  EXPECT_NEAR(down[10], 30.0f, 1e-3);
}

TEST(AdaptiveGain, SilenceDecaysTowardOneAndLeavesNearUnityChunksUntouched) {
  AdaptiveMicGain g;
  g.enabled = true;
  g.current_gain = 2.0f;
  std::vector<float> silence(10, 0.0001f);
  auto o = g.process(silence).value();
  EXPECT_NEAR(g.current_gain, 2.0f + (1.0f + 0.95f - 2.0f) * 0.05f, 1e-6);
  EXPECT_LT(o.applied_gain, 2.0f);
  AdaptiveMicGain unity;
  unity.enabled = true;
  std::vector<float> over(10, 1.5f);  // above the limit but at unity gain: not clamped
  unity.process(over);
  EXPECT_FLOAT_EQ(over[0], 1.5f);
  AdaptiveMicGain off;
  EXPECT_FALSE(off.process(over));
}

TEST(LevelMeter, Behaviour) {
  VoiceVisualLevelMeter low(4000), ref(8000);
  std::vector<float> noise(256);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::sin(float(i) * 1.3f) * 0.2f;
  EXPECT_FLOAT_EQ(low.update(noise), ref.update(noise));  // rates below 8 kHz behave as 8 kHz

  VoiceVisualLevelMeter m(16000);
  std::vector<float> dc(1600, 0.5f);
  float last = 1;
  for (int k = 0; k < 50; ++k) last = m.update(dc);
  EXPECT_EQ(last, 0.0f);  // a constant input is filtered out

  VoiceVisualLevelMeter s(16000);
  std::vector<float> tone(320);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * std::sin(2.0f * 3.14159f * 1000.0f * float(i) / 16000);
  float first = s.update(tone);
  EXPECT_GT(first, 0.0f);
  float smoothed = s.smoothed();
  std::vector<float> zero(320, 0.0f);
  s.update(zero);
  EXPECT_LT(s.smoothed(), smoothed);
  EXPECT_GT(s.smoothed(), 0.5f * smoothed);  // moves only 18 % toward the new value (plus filter tails)
  EXPECT_EQ(s.update({}), 0.0f);
  EXPECT_EQ(s.smoothed(), 0.0f);
  EXPECT_EQ(to_json_text(AudioLevelPayload{0.5f}), R"({"level":0.5})");
}

TEST(HandoffTelemetry, CountersNeverWrapAndTheAbortLatchesOnce) {
  AudioCaptureHandoffTelemetry t;
  auto fresh = t.snapshot();
  EXPECT_EQ(fresh.callback_chunks_sent, 0u);
  EXPECT_FALSE(fresh.continuity_break);
  EXPECT_FALSE(fresh.backlog_abort_requested);
  EXPECT_EQ(t.handoff_id().size(), 36u);
  EXPECT_EQ(t.handoff_id()[14], '4');

  t.note_send_attempt(0);
  t.note_send_closed(0);
  auto s = t.snapshot();
  EXPECT_EQ(s.callback_chunks_closed, 1u);
  EXPECT_EQ(s.callback_chunks_dropped, 0u);

  t.note_send_attempt(100);
  t.note_received(500);
  EXPECT_EQ(t.snapshot().pending_samples, 0u);

  t.note_send_attempt(100);
  EXPECT_FALSE(t.request_backlog_abort_if_over_limit(100).first);
  t.note_send_attempt(1);
  EXPECT_TRUE(t.request_backlog_abort_if_over_limit(100).first);
  t.note_send_attempt(1000);
  EXPECT_FALSE(t.request_backlog_abort_if_over_limit(100).first);
  s = t.snapshot();
  EXPECT_EQ(s.backlog_abort_pending_samples, 101u);
  EXPECT_EQ(s.backlog_abort_hard_limit_samples, 100u);

  t.note_continuity_break(CaptureContinuityBreak::SourcePanic);
  t.note_continuity_break(CaptureContinuityBreak::SourceError);
  EXPECT_EQ(t.snapshot().continuity_break, CaptureContinuityBreak::SourcePanic);
  EXPECT_STREQ(continuity_break_name(CaptureContinuityBreak::HandoffLoss), "handoff_loss");
}

TEST(StopFence, WakesTheWaiterOnlyWhenTheLastCallbackLeaves) {
  core::SimClock clock;
  auto fence = std::make_shared<StopFence>();
  std::optional<CaptureCallbackGuard> guard;
  ASSERT_TRUE(fence->enter());
  guard.emplace(fence);
  fence->close();
  EXPECT_EQ(fence->wakeups(), 0u);
  EXPECT_FALSE(fence->wait_until(clock, clock.now()));
  guard.reset();
  EXPECT_EQ(fence->wakeups(), 1u);
  EXPECT_TRUE(fence->wait_until(clock, clock.now()));
  EXPECT_FALSE(fence->enter());  // closed for good
  EXPECT_EQ(fence->active(), 0u);
}

}  // namespace
}  // namespace tivro::audio::capture
