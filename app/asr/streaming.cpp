#include "app/asr/streaming.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "app/base/feature_flags.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tivro::asr {

namespace {

constexpr std::size_t kSnapshotSeconds = 18;
constexpr std::size_t kLargeBufferBytes = 32u * 1024 * 1024;

TIVRO_DEFINE_LOGGER("tivro::asr::streaming");

}  // namespace

StreamingDecoderConfig dictation_decoder_config() {
  return {20, 16000, 1800, 10, true};
}
StreamingDecoderConfig preview_decoder_config() {
  return {20, 16000, 1800, 8, true};
}

void SampleRing::append(std::span<const float> samples) {
  const std::size_t cap = data_.size();
  if (cap == 0) return;
  if (samples.size() >= cap) samples = samples.subspan(samples.size() - cap);
  std::size_t first = std::min(samples.size(), cap - head_);
  std::copy_n(samples.begin(), first, data_.begin() + static_cast<std::ptrdiff_t>(head_));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), data_.begin());
  head_ = (head_ + samples.size()) % cap;
  size_ = std::min(cap, size_ + samples.size());
}

std::vector<float> SampleRing::copy() const {
  std::vector<float> out(size_);
  const std::size_t cap = data_.size();
  if (size_ == 0) return out;
  const std::size_t start = (head_ + cap - size_) % cap;
  const std::size_t first = std::min(size_, cap - start);
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(start), first, out.begin());
  std::copy_n(data_.begin(), size_ - first, out.begin() + static_cast<std::ptrdiff_t>(first));
  return out;
}

AsrResult<std::unique_ptr<AsrStreamingDecoder>> AsrStreamingDecoder::create(std::unique_ptr<AsrEngine> engine,
                                                                            StreamingDecoderConfig config) {
  return std::make_unique<AsrStreamingDecoder>(std::move(engine), config);
}

AsrStreamingDecoder::AsrStreamingDecoder(std::unique_ptr<AsrEngine> engine, StreamingDecoderConfig config)
    : engine_(std::move(engine)),
      snapshot_window_(kSnapshotSeconds * config.sample_rate),
      sample_rate_(config.sample_rate),
      initial_buffer_secs_(config.initial_buffer_secs),
      transcribe_on_stop_(config.transcribe_on_stop),
      chunk_duration_hint_(config.chunk_duration_hint),
      max_duration_secs_(config.max_duration_secs) {}

StreamingDecoderConfig AsrStreamingDecoder::config() const {
  return {chunk_duration_hint_, sample_rate_, max_duration_secs_.load(), initial_buffer_secs_,
          transcribe_on_stop_};
}

std::size_t AsrStreamingDecoder::max_samples() const {
  return static_cast<std::size_t>(sample_rate_) * max_duration_secs_.load();
}

std::size_t AsrStreamingDecoder::initial_capacity() const {
  return static_cast<std::size_t>(initial_buffer_secs_) * sample_rate_;
}

void AsrStreamingDecoder::update_max_duration(std::uint32_t secs) {
  max_duration_secs_ = secs;
  logger()->info("Updated max recording duration to {}s", secs);
}

void AsrStreamingDecoder::set_translate_to_english(bool enabled) {
  translate_to_english_ = enabled;
  logger()->info("Translate-to-English mode {}", enabled ? "enabled" : "disabled");
}

void AsrStreamingDecoder::set_multilingual_safety(bool enabled) {
  multilingual_safety_ = enabled;
  logger()->info("Multilingual safety preset {}", enabled ? "enabled" : "disabled");
}

void AsrStreamingDecoder::set_language_hint(std::optional<std::string> hint) {
  std::lock_guard lock(hint_mutex_);
  language_hint_ = hint ? std::optional(core::ascii_lower(std::move(*hint))) : std::nullopt;
}

void AsrStreamingDecoder::set_language_allowlist(const std::vector<std::string>& languages) {
  std::vector<std::string> lowered;
  lowered.reserve(languages.size());
  for (const auto& l : languages) lowered.push_back(core::ascii_lower(l));
  std::lock_guard lock(allowlist_mutex_);
  language_allowlist_ = std::move(lowered);
}

void AsrStreamingDecoder::set_initial_prompt(std::optional<std::string> prompt) {
  std::optional<std::string> stored;
  if (prompt) {
    auto trimmed = std::string(core::ascii_trim(*prompt));
    if (!trimmed.empty()) stored = std::move(trimmed);
  }
  if (feature_flags::asr_biasing_verbose_logs_enabled()) {
    if (stored) {
      logger()->info("ASR prompt biasing: set initial_prompt prompt_chars={}", core::utf8_length(*stored));
    } else {
      logger()->info("ASR prompt biasing: cleared initial_prompt");
    }
  }
  std::lock_guard lock(prompt_mutex_);
  initial_prompt_ = std::move(stored);
}

AsrResult<void> AsrStreamingDecoder::prepare_for_recording() {
  std::lock_guard lock(engine_mutex_);
  return engine_->prepare_for_recording();
}

AsrResult<void> AsrStreamingDecoder::prepare_for_recording_with_vocab(const std::vector<std::string>& terms) {
  std::lock_guard lock(engine_mutex_);
  TIVRO_TRY_VOID(engine_->set_custom_vocabulary(terms));
  return engine_->prepare_for_recording();
}

bool AsrStreamingDecoder::is_recording() const {
  std::lock_guard lock(recording_mutex_);
  return recording_;
}

std::optional<std::string> AsrStreamingDecoder::last_detected_language() const {
  std::lock_guard lock(detected_mutex_);
  return last_detected_language_;
}

std::vector<std::string> AsrStreamingDecoder::language_history() const {
  std::lock_guard lock(history_mutex_);
  return language_history_;
}

std::optional<std::string> AsrStreamingDecoder::initial_prompt() const {
  std::lock_guard lock(prompt_mutex_);
  return initial_prompt_;
}

NativeCaptureState AsrStreamingDecoder::native_capture_state() const {
  std::lock_guard lock(native_mutex_);
  return native_capture_;
}

std::size_t AsrStreamingDecoder::buffered_samples() const {
  std::lock_guard lock(buffer_mutex_);
  return audio_buffer_.size() - buffer_head_;
}

std::size_t AsrStreamingDecoder::buffer_capacity() const {
  std::lock_guard lock(buffer_mutex_);
  return audio_buffer_.capacity();
}

std::vector<float> AsrStreamingDecoder::buffered_copy() const {
  std::lock_guard lock(buffer_mutex_);
  return {audio_buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_head_), audio_buffer_.end()};
}

std::vector<float> AsrStreamingDecoder::snapshot_window_copy() const {
  std::lock_guard lock(window_mutex_);
  return snapshot_window_.copy();
}

AsrResult<void> AsrStreamingDecoder::start_recording() {
  {
    std::lock_guard lock(recording_mutex_);
    if (recording_) return {};
    recording_ = true;
  }
  {
    std::lock_guard buffer_lock(buffer_mutex_);
    audio_buffer_.clear();
    buffer_head_ = 0;
    {
      std::lock_guard window_lock(window_mutex_);
      snapshot_window_.clear();
    }
    {
      std::lock_guard prompt_lock(prompt_mutex_);
      initial_prompt_.reset();
    }
    {
      std::lock_guard detected_lock(detected_mutex_);
      last_detected_language_.reset();
    }
    {
      std::lock_guard native_lock(native_mutex_);
      native_capture_ = {};
    }
    const std::size_t initial = initial_capacity();
    if (audio_buffer_.capacity() > 2 * initial) {
      std::vector<float> fresh;
      fresh.reserve(initial);
      audio_buffer_.swap(fresh);
      logger()->debug("Reset audio buffer to initial capacity: {:.1f}s ({} samples)",
                      static_cast<double>(initial) / sample_rate_, initial);
    }
  }

  core::asr::TranscribeOptions options;
  {
    std::lock_guard lock(hint_mutex_);
    options.language = language_hint_;
  }
  options.auto_detect_language = !options.language.has_value();
  {
    std::lock_guard lock(allowlist_mutex_);
    if (!language_allowlist_.empty()) options.language_allowlist = language_allowlist_;
  }
  {
    std::lock_guard lock(history_mutex_);
    options.language_history = language_history_;
  }
  options.translate = translate_to_english_.load();
  options.multilingual_safety = multilingual_safety_.load();

  std::optional<AsrResult<void>> begun;
  {
    std::lock_guard lock(engine_mutex_);
    if (engine_->supports_native_capture_stream()) {
      begun = engine_->begin_native_capture_stream(std::move(options));
    }
  }
  if (begun) {
    std::lock_guard lock(native_mutex_);
    native_capture_.requested = true;
    if (*begun) {
      native_capture_.active = true;
      logger()->info("Native ASR capture stream started");
    } else {
      native_capture_.active = false;
      native_capture_.last_error = begun->error().message;
      logger()->warn("Native ASR capture stream failed to start: {}", begun->error().message);
    }
  }
  logger()->info("Started recording (max duration: {}s)", max_duration_secs_.load());
  return {};
}

AsrResult<void> AsrStreamingDecoder::push_audio_chunk(std::span<const float> samples) {
  if (!is_recording()) return {};
  const std::size_t n = samples.size();
  {
    std::lock_guard buffer_lock(buffer_mutex_);
    const std::size_t maximum = max_samples();
    if (buffer_head_ > 0 && audio_buffer_.size() + n > audio_buffer_.capacity()) {
      audio_buffer_.erase(audio_buffer_.begin(),
                          audio_buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_head_));
      buffer_head_ = 0;
    }
    if (audio_buffer_.size() + n > audio_buffer_.capacity()) {
      std::size_t target =
          std::min(std::max(2 * audio_buffer_.capacity(), audio_buffer_.size() + n), maximum);
      if (audio_buffer_.capacity() < maximum) {
        audio_buffer_.reserve(target);
        logger()->debug("Grew audio buffer capacity to {:.1f}s ({} samples)",
                        static_cast<double>(target) / sample_rate_, target);
      }
    }
    audio_buffer_.insert(audio_buffer_.end(), samples.begin(), samples.end());
    if (audio_buffer_.size() - buffer_head_ > maximum) {
      const std::size_t dropped = audio_buffer_.size() - buffer_head_ - maximum;
      buffer_head_ += dropped;
      logger()->warn(
          "Audio buffer overflow: dropped {:.1f}s of audio ({} samples). Recording exceeds {}s limit.",
          static_cast<double>(dropped) / sample_rate_, dropped, max_duration_secs_.load());
    }
    {
      std::lock_guard window_lock(window_mutex_);
      snapshot_window_.append(samples);
    }
  }
  // The native feed runs after the buffer lock is released: the final transcription holds the engine
  // and then takes the buffer, so holding both here in the other order could deadlock. One task
  // pushes chunks, so the native stream still sees them in order.
  if (n == 0) return {};
  bool feed = false;
  {
    std::lock_guard native_lock(native_mutex_);
    feed = native_capture_.active && !native_capture_.last_error;
  }
  if (!feed) return {};
  AsrResult<void> pushed;
  {
    std::lock_guard engine_lock(engine_mutex_);
    pushed = engine_->push_native_capture_samples(samples);
  }
  std::lock_guard native_lock(native_mutex_);
  if (!pushed) {
    native_capture_.last_error = pushed.error().message;
    native_capture_.active = false;
    logger()->warn("Native ASR capture stream feed failed: {}", pushed.error().message);
  } else {
    auto& count = native_capture_.samples_pushed;
    count = (std::numeric_limits<std::uint64_t>::max() - count < n)
                ? std::numeric_limits<std::uint64_t>::max()
                : count + n;
  }
  return {};
}

void AsrStreamingDecoder::release_recording_buffers(std::string_view reason) {
  bool shrank_large = false;
  {
    std::lock_guard lock(buffer_mutex_);
    const std::size_t capacity = audio_buffer_.capacity();
    audio_buffer_.clear();
    buffer_head_ = 0;
    const std::size_t bytes = capacity * sizeof(float);
    if (capacity == 0 || (bytes < kLargeBufferBytes && capacity <= 2 * initial_capacity())) return;
    std::vector<float> fresh;
    fresh.reserve(initial_capacity());
    audio_buffer_.swap(fresh);
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    shrank_large = bytes >= kLargeBufferBytes;
    if (shrank_large) {
      logger()->debug("Shrank streaming audio buffer after {} (freed ~{:.2f} MB)", reason, mb);
    } else {
      logger()->trace("Shrank streaming audio buffer after {} (freed ~{:.2f} MB)", reason, mb);
    }
  }
  if (shrank_large && memory_release_hook_ != nullptr) memory_release_hook_();
  std::lock_guard window_lock(window_mutex_);
  snapshot_window_.clear();
}

void AsrStreamingDecoder::cancel_native_capture_if_requested() {
  {
    std::lock_guard lock(native_mutex_);
    if (!native_capture_.requested && !native_capture_.active) return;
  }
  AsrResult<void> cancelled;
  {
    std::lock_guard engine_lock(engine_mutex_);
    cancelled = engine_->cancel_native_capture_stream();
  }
  if (!cancelled) {
    logger()->warn("Native ASR capture stream cancel failed: {}", cancelled.error().message);
  }
  std::lock_guard lock(native_mutex_);
  native_capture_ = {};
}

AsrResult<void> AsrStreamingDecoder::stop_capture_without_transcription() {
  std::lock_guard lock(recording_mutex_);
  if (!recording_) return {};
  recording_ = false;
  cancel_native_capture_if_requested();
  release_recording_buffers("cancelled recording");
  logger()->info("Stopped recording without transcription (cancelled)");
  return {};
}

AsrResult<void> AsrStreamingDecoder::stop_recording_before_external_transcription() {
  std::lock_guard lock(recording_mutex_);
  if (!recording_) return {};
  recording_ = false;
  cancel_native_capture_if_requested();
  release_recording_buffers("external final transcription");
  logger()->info("Stopped streaming decoder capture before external final transcription");
  return {};
}

AsrResult<std::optional<AsrTranscription>> AsrStreamingDecoder::finish_native_capture_stream_result(
    std::uint64_t canonical_sample_count, std::uint64_t allowed_sample_delta) {
  {
    std::lock_guard lock(recording_mutex_);
    recording_ = false;
  }
  NativeCaptureState state = native_capture_state();
  if (!state.requested) return std::optional<AsrTranscription>{};
  if (state.last_error) {
    logger()->warn("Native ASR capture stream unavailable at stop; falling back to canonical audio: {}",
                   *state.last_error);
    cancel_native_capture_if_requested();
    release_recording_buffers("native stream failed");
    return std::optional<AsrTranscription>{};
  }
  if (!state.active) {
    cancel_native_capture_if_requested();
    release_recording_buffers("native stream inactive");
    return std::optional<AsrTranscription>{};
  }
  const std::uint64_t delta = canonical_sample_count > state.samples_pushed
                                  ? canonical_sample_count - state.samples_pushed
                                  : state.samples_pushed - canonical_sample_count;
  if (delta > allowed_sample_delta) {
    logger()->warn(
        "Native ASR capture stream sample mismatch; falling back to canonical audio "
        "samples_pushed={} canonical_sample_count={} sample_delta={} allowed_sample_delta={}",
        state.samples_pushed, canonical_sample_count, delta, allowed_sample_delta);
    cancel_native_capture_if_requested();
    release_recording_buffers("native stream sample mismatch");
    return std::optional<AsrTranscription>{};
  }
  AsrResult<AsrTranscription> finished;
  {
    std::lock_guard engine_lock(engine_mutex_);
    finished = engine_->finish_native_capture_stream();
  }
  {
    std::lock_guard lock(native_mutex_);
    native_capture_ = {};
  }
  release_recording_buffers("native stream final transcription");
  if (!finished) {
    logger()->warn("Native ASR capture stream finalization failed; falling back to canonical audio: {}",
                   finished.error().message);
    return std::optional<AsrTranscription>{};
  }
  {
    std::lock_guard lock(detected_mutex_);
    last_detected_language_ = finished->language;
  }
  logger()->info("Native ASR capture stream finalized samples_pushed={} canonical_sample_count={}",
                 state.samples_pushed, canonical_sample_count);
  return std::optional<AsrTranscription>(std::move(*finished));
}

}  // namespace tivro::asr
