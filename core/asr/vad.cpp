#include "core/asr/vad.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/asr/fvad.h"

namespace tivro::core::asr {

namespace {

constexpr std::size_t kScorerFrame = 256;

class EnergyFrameScorer : public FrameScorer {
 public:
  float score(std::span<const float, 256> frame) override {
    double sum = 0;
    for (float x : frame) sum += static_cast<double>(x) * x;
    const double rms = std::sqrt(sum / kScorerFrame);
    const double db = rms > 0 ? 20.0 * std::log10(rms) : -200.0;
    const float raw = static_cast<float>(std::clamp((db + 50.0) / 20.0, 0.0, 1.0));
    // A short hold so that a single quiet frame inside a word does not read as silence.
    previous_ = std::max(raw, previous_ * 0.5f);
    return previous_;
  }

 private:
  float previous_ = 0.0f;
};

enum class EarlyStop { OnSpeech, None };

SpeechEvidence score_frames(std::span<const float> samples, std::uint32_t sample_rate,
                            std::uint32_t lead_ignore_ms, std::uint32_t tail_ignore_ms, EarlyStop stop,
                            const FrameScorerFactory& factory) {
  SpeechEvidence e;
  if (sample_rate != 16000 || samples.size() < kScorerFrame) return e;
  const std::int64_t length_ms = static_cast<std::int64_t>(samples.size() / 16);
  const std::int64_t limit_ms = std::max<std::int64_t>(0, length_ms - tail_ignore_ms);
  auto scorer = factory();
  std::uint32_t counted = 0, scored = 0;
  std::array<float, kScorerFrame> frame{};
  for (std::size_t i = 0, offset = 0; offset < samples.size(); ++i, offset += kScorerFrame) {
    const std::size_t take = std::min(kScorerFrame, samples.size() - offset);
    for (std::size_t k = 0; k < kScorerFrame; ++k) {
      frame[k] = k < take ? std::clamp(samples[offset + k], -1.0f, 1.0f) : 0.0f;
    }
    const float p = scorer->score(frame);
    ++scored;
    e.max_probability = std::max(e.max_probability, p);
    e.any_speech = e.any_speech || p >= 0.3f;
    const std::int64_t start = 16 * static_cast<std::int64_t>(i);
    if (p >= 0.5f && start >= lead_ignore_ms && start + 16 <= limit_ms) ++counted;
    if (stop == EarlyStop::OnSpeech && e.any_speech && 16 * counted >= 80) break;
  }
  e.speech_ms = 16 * counted;
  e.analyzed_ms = 16 * scored;
  e.verdict = e.speech_ms >= 80 ? SpeechVerdict::Speech : SpeechVerdict::NoSpeech;
  return e;
}

std::int16_t to_pcm16(float x) {
  const double v = std::round(static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 32767.0);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

}  // namespace

std::unique_ptr<FrameScorer> make_energy_frame_scorer() {
  return std::make_unique<EnergyFrameScorer>();
}

SpeechEvidence analyze_speech_evidence(std::span<const float> samples, std::uint32_t sample_rate,
                                       std::uint32_t lead_ignore_ms, std::uint32_t tail_ignore_ms,
                                       const FrameScorerFactory& scorer) {
  return score_frames(samples, sample_rate, lead_ignore_ms, tail_ignore_ms, EarlyStop::OnSpeech, scorer);
}

SpeechActivitySummary summarize_speech_activity(std::span<const float> samples, std::uint32_t sample_rate,
                                                const FrameScorerFactory& scorer) {
  SpeechActivitySummary s;
  if (sample_rate == 16000) {
    // The summary measures the whole recording: no early stop, unlike the evidence check.
    auto e = score_frames(samples, sample_rate, 0, 0, EarlyStop::None, scorer);
    if (e.verdict == SpeechVerdict::NotAnalyzed) return s;
    s.speech_samples = 16ull * e.speech_ms;
    s.total_samples = samples.size();
    s.speech_ratio = e.analyzed_ms == 0 ? 0.0f : static_cast<float>(e.speech_ms) / e.analyzed_ms;
    s.has_speech = e.any_speech ? HasSpeech::Yes : HasSpeech::No;
    return s;
  }
  if (sample_rate != 8000 && sample_rate != 32000 && sample_rate != 48000) return s;
  const std::size_t frame = sample_rate * 30 / 1000;
  if (samples.size() < frame) return s;
  Fvad vad;
  vad.set_mode(2);
  vad.set_sample_rate(static_cast<int>(sample_rate));
  const std::size_t frames = samples.size() / frame;
  std::vector<std::int16_t> pcm(frame);
  std::uint64_t voiced = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t k = 0; k < frame; ++k) pcm[k] = to_pcm16(samples[f * frame + k]);
    const int r = vad.process(pcm);
    if (r < 0) return SpeechActivitySummary{};
    voiced += static_cast<std::uint64_t>(r);
  }
  s.speech_samples = voiced >= 4 ? voiced * frame : 0;
  s.total_samples = samples.size();
  s.speech_ratio =
      frames == 0
          ? 0.0f
          : static_cast<float>(static_cast<double>(s.speech_samples) / static_cast<double>(frames * frame));
  s.has_speech = voiced >= 4 ? HasSpeech::Yes : HasSpeech::No;
  return s;
}

std::optional<std::vector<float>> apply_energy_vad_with_padding(std::span<const float> samples,
                                                                std::uint32_t sample_rate) {
  if (samples.empty() || sample_rate == 0) return std::nullopt;
  const std::size_t length = samples.size();
  const std::size_t frame = std::max<std::size_t>(1, sample_rate * 30 / 1000);
  const std::size_t frames = (length + frame - 1) / frame;
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  std::size_t voiced_run = 0, silent_run = 0, run_start = 0, segment_start = 0, silence_start = 0;
  bool in_speech = false;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t begin = f * frame, end = std::min(length, begin + frame);
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const bool voiced = std::sqrt(sum / static_cast<double>(end - begin)) >= 0.003;
    if (voiced) {
      silent_run = 0;
      if (voiced_run == 0) run_start = f;
      ++voiced_run;
      if (!in_speech && voiced_run == 8) {
        in_speech = true;
        segment_start = run_start;
      }
    } else if (!in_speech) {
      voiced_run = 0;
    } else {
      if (silent_run == 0) silence_start = f;
      ++silent_run;
      voiced_run = 0;
      if (silent_run == 20) {
        segments.emplace_back(segment_start, silence_start);
        in_speech = false;
        voiced_run = silent_run = 0;
      }
    }
  }
  if (in_speech) segments.emplace_back(segment_start, frames);
  if (segments.empty()) return std::nullopt;

  const std::size_t pad = std::max<std::size_t>(1, sample_rate / 5);
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (auto [s, e] : segments) {
    const std::size_t start = s * frame, end = std::min(e * frame, length);
    if (end <= start) continue;
    ranges.emplace_back(start > pad ? start - pad : 0, std::min(length, end + pad));
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  const std::size_t gap = static_cast<std::size_t>(sample_rate) * 120 / 1000;
  std::size_t total = 0;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    total += merged[i].second - merged[i].first + (i > 0 ? gap : 0);
  }
  std::vector<float> out;
  out.reserve(total);
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (i > 0) out.insert(out.end(), gap, 0.0f);
    out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(merged[i].first),
               samples.begin() + static_cast<std::ptrdiff_t>(merged[i].second));
  }
  if (out.size() < 60ull * sample_rate ||
      static_cast<double>(out.size()) < 0.35 * static_cast<double>(length)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tivro::core::asr
