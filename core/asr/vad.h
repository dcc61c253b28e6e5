#pragma once
// Speech activity in a buffer of samples: is there enough speech to transcribe, how much of a
// recording is speech, and what remains of a long recording when its silences are cut out.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tivro::core::asr {

// Speech probability of consecutive 256-sample frames of 16 kHz audio; keeps state between frames,
// so one scorer serves one pass over a buffer.
class FrameScorer {
 public:
  virtual ~FrameScorer() = default;
  virtual float score(std::span<const float, 256> frame) = 0;
};
using FrameScorerFactory = std::function<std::unique_ptr<FrameScorer>()>;
// The built-in scorer: loudness of the frame in dBFS mapped onto 0..1 (-50 dB and below is 0,
// -30 dB and above is 1), held briefly over short dips.
std::unique_ptr<FrameScorer> make_energy_frame_scorer();

enum class SpeechVerdict : std::uint8_t { NoSpeech = 0, Speech = 1, NotAnalyzed = 2 };

struct SpeechEvidence {
  float max_probability = 0.0f;
  std::uint32_t speech_ms = 0;
  std::uint32_t analyzed_ms = 0;
  bool any_speech = false;
  SpeechVerdict verdict = SpeechVerdict::NotAnalyzed;
};

enum class HasSpeech : std::uint8_t { No = 0, Yes = 1, Undetermined = 2 };

struct SpeechActivitySummary {
  std::uint64_t speech_samples = 0;
  std::uint64_t total_samples = 0;
  float speech_ratio = 0.0f;
  HasSpeech has_speech = HasSpeech::Undetermined;
};

// Stops as soon as 80 ms of confident speech are found.
SpeechEvidence analyze_speech_evidence(std::span<const float> samples, std::uint32_t sample_rate,
                                       std::uint32_t lead_ignore_ms, std::uint32_t tail_ignore_ms,
                                       const FrameScorerFactory& scorer = make_energy_frame_scorer);

// Measures the whole recording (16 kHz through the frame scorer; 8, 32 and 48 kHz through the
// voice activity detector in mode 2 with 30 ms frames).
SpeechActivitySummary summarize_speech_activity(std::span<const float> samples, std::uint32_t sample_rate,
                                                const FrameScorerFactory& scorer = make_energy_frame_scorer);

// The recording's speech stretches widened by 200 ms and joined by 120 ms of silence, or none when
// the result would be under 60 s or under 35 % of the input (transcribe the input as it is).
std::optional<std::vector<float>> apply_energy_vad_with_padding(std::span<const float> samples,
                                                                std::uint32_t sample_rate);

}  // namespace tivro::core::asr
