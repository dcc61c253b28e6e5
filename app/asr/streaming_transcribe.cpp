// The text-producing half of the streaming decoder: stops that transcribe, the shared final
// transcription routine, and the live preview snapshot.
#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "app/asr/streaming.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::asr {

namespace {

using core::asr::EngineType;
using core::asr::TranscribeOptions;

constexpr float kLongRecordingSecs = 1200.0f;
constexpr std::size_t kParakeetMinSamples = 16000;
constexpr std::uint64_t kMinSnapshotMs = 800;

TIVRO_DEFINE_LOGGER("tivro::asr::streaming");

std::string show_language(const std::optional<std::string>& language) {
  return language ? fmt::format("Some(\"{}\")", *language) : "None";
}

// Parakeet refuses clips under one second; such clips are padded with silence at the end.
std::span<const float> pad_short_parakeet_clip(EngineType type, std::span<const float> samples,
                                               std::vector<float>& storage) {
  if (type != EngineType::ParakeetPack || samples.empty() || samples.size() >= kParakeetMinSamples)
    return samples;
  storage.assign(samples.begin(), samples.end());
  storage.resize(kParakeetMinSamples, 0.0f);
  logger()->info(
      "Padding short Parakeet clip to satisfy minimum audio duration original_samples={} "
      "padded_samples={} missing_samples={}",
      samples.size(), kParakeetMinSamples, kParakeetMinSamples - samples.size());
  return storage;
}

}  // namespace

TrimmedSilence trim_silence(std::vector<float>& samples, std::uint32_t sample_rate) {
  const std::size_t window = std::max<std::size_t>(1, sample_rate / 50);
  const auto secs = [&](double s) { return static_cast<std::size_t>(s * sample_rate); };
  const std::size_t pad = secs(0.3);
  const std::size_t count = samples.size();

  std::optional<std::size_t> speech_start_window;
  std::optional<std::size_t> last_voiced_end;
  std::size_t run = 0;
  std::size_t run_start = 0;
  for (std::size_t w = 0, begin = 0; begin < count; ++w, begin += window) {
    const std::size_t end = std::min(count, begin + window);
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const bool voiced = std::sqrt(sum / static_cast<double>(end - begin)) >= 0.0025;
    if (voiced) {
      if (run == 0) run_start = w;
      ++run;
      if (run == 8 && !speech_start_window) speech_start_window = run_start;
      last_voiced_end = end;
    } else {
      run = 0;
    }
  }
  TrimmedSilence trimmed;
  if (!speech_start_window) return trimmed;
  std::size_t voiced_end = *last_voiced_end;
  const std::size_t speech_start = *speech_start_window * window;
  if (speech_start > secs(0.8) && speech_start > secs(2.0)) {
    trimmed.lead = speech_start - pad;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(trimmed.lead));
    voiced_end = voiced_end > trimmed.lead ? voiced_end - trimmed.lead : 0;
  }
  if (samples.size() > voiced_end && samples.size() - voiced_end > secs(0.8)) {
    const std::size_t keep = voiced_end + pad;
    if (keep < samples.size()) {
      trimmed.tail = samples.size() - keep;
      samples.resize(keep);
    }
  }
  if (trimmed.lead > 0 || trimmed.tail > 0) {
    logger()->info("Trimmed silence before transcription (lead {:.2f}ms, tail {:.2f}ms)",
                   static_cast<double>(trimmed.lead) / sample_rate * 1000.0,
                   static_cast<double>(trimmed.tail) / sample_rate * 1000.0);
  }
  return trimmed;
}

AsrResult<AsrTranscription> AsrStreamingDecoder::stop_recording_with_language_result(
    std::optional<std::string> language, const std::vector<std::string>& vocabulary) {
  return stop_with(std::move(language), false, vocabulary);
}

AsrResult<AsrTranscription> AsrStreamingDecoder::stop_recording_with_auto_detect_result(
    const std::vector<std::string>& vocabulary) {
  return stop_with(std::nullopt, true, vocabulary);
}

AsrResult<AsrTranscription> AsrStreamingDecoder::stop_with(std::optional<std::string> language,
                                                           bool auto_detect,
                                                           const std::vector<std::string>& vocabulary) {
  std::lock_guard lock(recording_mutex_);
  if (!recording_) return AsrTranscription{};
  recording_ = false;
  std::string label;
  {
    std::lock_guard engine_lock(engine_mutex_);
    auto config = engine_->get_config();
    label = fmt::format("engine: {}, model: {}", core::asr::to_string(config.engine_type), config.model_id);
  }
  logger()->info("Stopped recording (auto_detect: {}, {})", auto_detect, label);
  if (!transcribe_on_stop_) return AsrTranscription{};
  return flush(std::move(language), auto_detect, vocabulary);
}

AsrResult<AsrTranscription> AsrStreamingDecoder::flush_and_transcribe_with_language_result(
    std::optional<std::string> language, const std::vector<std::string>& vocabulary) {
  return flush(std::move(language), false, vocabulary);
}

AsrResult<AsrTranscription> AsrStreamingDecoder::flush_and_transcribe_with_auto_detect_result(
    const std::vector<std::string>& vocabulary) {
  return flush(std::nullopt, true, vocabulary);
}

AsrResult<AsrTranscription> AsrStreamingDecoder::flush(std::optional<std::string> language, bool auto_detect,
                                                       const std::vector<std::string>& vocabulary) {
  std::vector<float> copy;
  {
    std::lock_guard lock(buffer_mutex_);
    copy.assign(audio_buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_head_), audio_buffer_.end());
  }
  if (copy.empty()) {
    std::lock_guard lock(detected_mutex_);
    last_detected_language_.reset();
    return AsrTranscription{};
  }
  return transcribe_samples(std::move(copy), std::move(language), auto_detect, true, "stop recording",
                            vocabulary);
}

AsrResult<AsrTranscription> AsrStreamingDecoder::transcribe_external_buffer_result(
    std::span<const float> samples, std::optional<std::string> language, bool auto_detect,
    const std::vector<std::string>& vocabulary) {
  if (samples.empty()) {
    std::lock_guard lock(detected_mutex_);
    last_detected_language_.reset();
    return AsrTranscription{};
  }
  return transcribe_samples(std::vector<float>(samples.begin(), samples.end()), std::move(language),
                            auto_detect, false, "external buffer", vocabulary);
}

AsrResult<AsrTranscription> AsrStreamingDecoder::transcribe_samples(
    std::vector<float> samples, std::optional<std::string> language, bool auto_detect, bool release_after,
    std::string_view reason, const std::vector<std::string>& vocabulary) {
  const float duration = static_cast<float>(samples.size()) / static_cast<float>(sample_rate_);
  std::optional<std::string> effective = language;
  if (!effective) {
    std::lock_guard lock(hint_mutex_);
    effective = language_hint_;
  }
  const bool long_recording = duration >= kLongRecordingSecs;
  if (long_recording) trim_silence(samples, sample_rate_);
  logger()->info("Starting transcription: auto_detect={}, language={}, audio_samples={}", auto_detect,
                 show_language(effective), samples.size());
  const auto started = std::chrono::steady_clock::now();

  TranscribeOptions options;
  options.language = effective;
  options.auto_detect_language = effective ? false : auto_detect;
  options.translate = translate_to_english_.load();
  {
    std::lock_guard lock(allowlist_mutex_);
    if (!language_allowlist_.empty()) options.language_allowlist = language_allowlist_;
  }
  {
    std::lock_guard lock(history_mutex_);
    options.language_history = language_history_;
  }
  options.multilingual_safety = multilingual_safety_.load();
  options.temperature = 0.0f;
  options.beam_size = 1;
  if (long_recording) {
    options.enable_vad = true;
    options.fallback_full_audio = samples;
    logger()->info("Long recording detected ({:.1f}s); enabling VAD for final transcription", duration);
  }

  std::lock_guard engine_lock(engine_mutex_);
  engine_->set_initial_prompt(initial_prompt());
  const auto type = engine_->get_config().engine_type;
  options.enable_timestamps =
      duration >= 30.0f || (type == EngineType::WhisperCpp && duration >= 20.0f && auto_detect);
  std::vector<float> padded;
  auto input = pad_short_parakeet_clip(type, samples, padded);
  auto result = engine_->transcribe_buffer_with_custom_vocabulary(input, std::move(options), vocabulary);
  engine_->set_initial_prompt(std::nullopt);
  if (!result) return result;

  {
    std::lock_guard lock(detected_mutex_);
    last_detected_language_ = result->language;
  }
  if (result->language) {
    std::lock_guard lock(history_mutex_);
    language_history_.push_back(core::ascii_lower(*result->language));
  }
  // A failed recycle is bookkeeping only: the finished transcription is still the user's text.
  if (auto recycled = engine_->maybe_recycle_after_long_run(duration); !recycled) {
    logger()->warn("ASR engine recycle after transcription failed: {}", recycled.error().message);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double rtf = duration > 0 ? elapsed / duration : 0.0;
  logger()->info("Transcription completed: duration={:.3f}s, RTF={:.3f}, auto_detect={} text_chars={}",
                 elapsed, rtf, auto_detect, core::utf8_length(core::ascii_trim(result->text)));
  if (release_after) release_recording_buffers(reason);
  return result;
}

AsrResult<std::optional<StreamingSnapshot>> AsrStreamingDecoder::capture_streaming_snapshot() {
  std::vector<float> window;
  {
    std::lock_guard lock(window_mutex_);
    const std::size_t n = snapshot_window_.size();
    logger()->debug("Snapshot request: window_samples={}, window_duration={:.2f}s", n,
                    static_cast<double>(n) / sample_rate_);
    if (n == 0) {
      logger()->warn("⚠️  Streaming window is EMPTY - no audio data available for preview");
      return std::optional<StreamingSnapshot>{};
    }
    window = snapshot_window_.copy();
  }
  const auto duration_ms =
      static_cast<std::uint64_t>(std::llround(static_cast<double>(window.size()) / sample_rate_ * 1000.0));
  if (duration_ms < kMinSnapshotMs) {
    logger()->debug("⏭️  Buffer too short for snapshot: {}ms < {}ms", duration_ms, kMinSnapshotMs);
    return std::optional<StreamingSnapshot>{};
  }
  // An engine with an open native stream shares its recogniser with offline calls: an offline
  // transcription now would reset the stream and lose the audio pushed so far.
  {
    std::lock_guard lock(native_mutex_);
    if (native_capture_.active) {
      logger()->debug("Snapshot skipped: native capture stream is open");
      return std::optional<StreamingSnapshot>{};
    }
  }
  TranscribeOptions options;
  {
    std::lock_guard lock(hint_mutex_);
    options.language = language_hint_;
  }
  options.auto_detect_language = !options.language.has_value();
  options.enable_timestamps = duration_ms >= 30000;
  options.translate = translate_to_english_.load();
  options.multilingual_safety = multilingual_safety_.load();

  AsrResult<AsrTranscription> result;
  {
    std::lock_guard engine_lock(engine_mutex_);
    const auto type = engine_->get_config().engine_type;
    std::vector<float> padded;
    auto input = pad_short_parakeet_clip(type, window, padded);
    result = engine_->transcribe_buffer(input, std::move(options));
  }
  if (!result) return std::unexpected(result.error());
  {
    std::lock_guard lock(detected_mutex_);
    last_detected_language_ = result->language;
  }
  StreamingSnapshot snapshot{result->text, result->language, std::nullopt, duration_ms};
  if (!result->segments.empty() && result->segments.front().words) {
    std::vector<std::pair<std::string, float>> words;
    for (const auto& w : *result->segments.front().words) words.emplace_back(w.word, w.confidence);
    snapshot.words = std::move(words);
  }
  return std::optional<StreamingSnapshot>(std::move(snapshot));
}

}  // namespace tivro::asr
