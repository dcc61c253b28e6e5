#include "core/asr/vad.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/asr/fvad.h"

namespace tivro::core::asr {
namespace {

std::vector<float> tone(std::size_t n, std::uint32_t rate, float amplitude = 0.3f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * std::sin(2 * M_PI * 220.0 * i / rate);
  return v;
}

TEST(SpeechEvidence, ShortInputIsNotAnalysed) {
  EXPECT_EQ(analyze_speech_evidence(tone(255, 16000), 16000, 0, 0).verdict, SpeechVerdict::NotAnalyzed);
  auto one = analyze_speech_evidence(tone(256, 16000), 16000, 0, 0);
  EXPECT_EQ(one.analyzed_ms, 16u);
  EXPECT_EQ(analyze_speech_evidence(tone(16000, 16000), 44100, 0, 0).verdict, SpeechVerdict::NotAnalyzed);
}

TEST(SpeechEvidence, StopsAtEightyMillisecondsAndHonoursTheIgnoredLead) {
  auto speech = tone(16000, 16000);
  auto e = analyze_speech_evidence(speech, 16000, 0, 0);
  EXPECT_EQ(e.verdict, SpeechVerdict::Speech);
  EXPECT_EQ(e.speech_ms, 80u);
  EXPECT_EQ(e.analyzed_ms, 80u);  // stopped early

  std::vector<float> lead_only = tone(8000, 16000);  // speech in the first 500 ms only
  lead_only.resize(32000, 0.0f);
  auto ignored = analyze_speech_evidence(lead_only, 16000, 500, 0);
  EXPECT_EQ(ignored.verdict, SpeechVerdict::NoSpeech);
  EXPECT_TRUE(ignored.any_speech);
  EXPECT_GT(ignored.max_probability, 0.5f);
}

TEST(SpeechSummary, MeasuresTheWholeRecordingAt16kHz) {
  // One second of silence, then one second of speech: the share is about a half, not the share
  // of a prefix that ends at the first speech frame.
  std::vector<float> audio(16000, 0.0f);
  auto speech = tone(16000, 16000);
  audio.insert(audio.end(), speech.begin(), speech.end());
  auto s = summarize_speech_activity(audio, 16000);
  EXPECT_EQ(s.has_speech, HasSpeech::Yes);
  EXPECT_EQ(s.total_samples, 32000u);
  EXPECT_NEAR(s.speech_ratio, 0.5f, 0.02f);
  EXPECT_NEAR(static_cast<double>(s.speech_samples), 16000.0, 400.0);
  EXPECT_EQ(summarize_speech_activity(std::vector<float>(32000, 0.0f), 16000).has_speech, HasSpeech::No);
}

TEST(SpeechSummary, DetectorRates) {
  EXPECT_EQ(summarize_speech_activity(tone(1439, 48000), 48000).has_speech, HasSpeech::Undetermined);
  EXPECT_EQ(summarize_speech_activity(tone(48000, 44100), 44100).has_speech, HasSpeech::Undetermined);
  auto three = tone(3 * 1440, 48000);
  three.resize(10 * 1440, 0.0f);
  auto s = summarize_speech_activity(three, 48000);
  EXPECT_EQ(s.has_speech, HasSpeech::No);
  EXPECT_EQ(s.speech_samples, 0u);
  auto eight = summarize_speech_activity(tone(8000, 8000), 8000);
  EXPECT_EQ(eight.has_speech, HasSpeech::Yes);
  EXPECT_EQ(eight.speech_samples, 33u * 240u);  // whole frames only
}

TEST(Fvad, RefusesBadSettingsAndFrameLengths) {
  Fvad vad;
  EXPECT_FALSE(vad.set_mode(4));
  EXPECT_FALSE(vad.set_sample_rate(44100));
  EXPECT_TRUE(vad.set_sample_rate(16000));
  std::vector<std::int16_t> frame(161, 0);
  EXPECT_EQ(vad.process(frame), -1);
  frame.resize(160);
  EXPECT_EQ(vad.process(frame), 0);
}

TEST(EnergyVad, CondensesOnlyLongMostlySpokenRecordings) {
  const std::uint32_t sr = 1000;  // low rate keeps the buffers small; all limits scale with it
  auto minutes = [&](double m) { return static_cast<std::size_t>(m * 60 * sr); };
  EXPECT_EQ(apply_energy_vad_with_padding(std::vector<float>(minutes(0.5), 0.1f), sr), std::nullopt);

  std::vector<float> sparse(minutes(10), 0.0f);
  std::fill(sparse.begin(), sparse.begin() + static_cast<std::ptrdiff_t>(minutes(3)), 0.1f);
  EXPECT_EQ(apply_energy_vad_with_padding(sparse, sr), std::nullopt);

  std::vector<float> three(minutes(10), 0.0f);
  const std::size_t starts[] = {minutes(0.5), minutes(4), minutes(7.5)};
  const std::size_t stretch = 99990;  // whole 30 ms frames, about 5/3 minutes
  for (auto s : starts) std::fill_n(three.begin() + static_cast<std::ptrdiff_t>(s), stretch, 0.1f);
  auto out = apply_energy_vad_with_padding(three, sr);
  ASSERT_TRUE(out);
  const std::size_t pad = sr / 5, gap = sr * 120 / 1000;
  EXPECT_EQ(out->size(), 3 * (stretch + 2 * pad) + 2 * gap);

  // Stretches 300 ms apart: their padded ranges overlap and merge without a gap.
  std::vector<float> close(minutes(2), 0.0f);
  std::fill_n(close.begin(), minutes(1), 0.1f);
  std::fill(close.begin() + static_cast<std::ptrdiff_t>(minutes(1) + 300), close.end(), 0.1f);
  auto merged = apply_energy_vad_with_padding(close, sr);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->size(), close.size());
}

}  // namespace
}  // namespace tivro::core::asr
