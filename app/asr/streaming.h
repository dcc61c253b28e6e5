#pragma once
// The streaming decoder: wraps one speech engine for the length of a dictation. It collects the
// samples of a recording, keeps the last 18 s for live previews, feeds the engine's own capture
// stream when the engine has one, and at the end hands back the streamed result or transcribes the
// collected audio. Every cell has its own lock; the engine sits behind one lock of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/asr/engine.h"

namespace tivro::asr {

using core::asr::AsrEngine;
using core::asr::AsrResult;
using core::asr::AsrTranscription;

struct StreamingDecoderConfig {
  // Passed as 20 by the program; kept for configuration compatibility and not read by the decoder.
  std::uint32_t chunk_duration_hint = 20;
  std::uint32_t sample_rate = 16000;
  std::uint32_t max_duration_secs = 1800;
  std::uint32_t initial_buffer_secs = 10;
  bool transcribe_on_stop = true;
};

// The settings every decoder of the program is built with (the preview decoder starts at 8 s).
StreamingDecoderConfig dictation_decoder_config();
StreamingDecoderConfig preview_decoder_config();

struct NativeCaptureState {
  std::optional<std::string> last_error;
  std::uint64_t samples_pushed = 0;
  bool requested = false;
  bool active = false;
};

struct StreamingSnapshot {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::vector<std::pair<std::string, float>>> words;
  std::uint64_t duration_ms = 0;
};

// The fixed-size window of the most recent samples, kept as a ring so that appending never shifts
// the whole window.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : data_(capacity) {}
  void append(std::span<const float> samples);
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  std::vector<float> copy() const;

 private:
  std::vector<float> data_;
  std::size_t head_ = 0;  // where the next sample goes
  std::size_t size_ = 0;
};

class AsrStreamingDecoder {
 public:
  using MemoryReleaseHook = void (*)();

  [[nodiscard]] static AsrResult<std::unique_ptr<AsrStreamingDecoder>> create(
      std::unique_ptr<AsrEngine> engine, StreamingDecoderConfig config);
  AsrStreamingDecoder(std::unique_ptr<AsrEngine> engine, StreamingDecoderConfig config);

  // Set once right after creation: the allocator relief called after large buffer releases.
  void set_memory_release_hook(MemoryReleaseHook hook) { memory_release_hook_ = hook; }

  // Runs `fn` with the engine under the engine's lock (engine commands, tests).
  template <class F>
  decltype(auto) with_engine(F&& fn) {
    std::lock_guard lock(engine_mutex_);
    return fn(*engine_);
  }

  // --- settings (Part: recording) ---
  void update_max_duration(std::uint32_t secs);
  void set_translate_to_english(bool enabled);
  void set_multilingual_safety(bool enabled);
  void set_language_hint(std::optional<std::string> hint);
  void set_language_allowlist(const std::vector<std::string>& languages);
  void set_initial_prompt(std::optional<std::string> prompt);
  StreamingDecoderConfig config() const;

  [[nodiscard]] AsrResult<void> prepare_for_recording();
  [[nodiscard]] AsrResult<void> prepare_for_recording_with_vocab(const std::vector<std::string>& terms);

  [[nodiscard]] AsrResult<void> start_recording();
  [[nodiscard]] AsrResult<void> push_audio_chunk(std::span<const float> samples);
  bool is_recording() const;
  std::optional<std::string> last_detected_language() const;
  std::vector<std::string> language_history() const;
  std::optional<std::string> initial_prompt() const;
  NativeCaptureState native_capture_state() const;

  [[nodiscard]] AsrResult<void> stop_capture_without_transcription();
  [[nodiscard]] AsrResult<void> stop_recording_before_external_transcription();
  // The engine's streamed result when it can be trusted; none means "transcribe your own audio".
  [[nodiscard]] AsrResult<std::optional<AsrTranscription>> finish_native_capture_stream_result(
      std::uint64_t canonical_sample_count, std::uint64_t allowed_sample_delta);

  // --- final transcription and preview ---
  [[nodiscard]] AsrResult<AsrTranscription> stop_recording_with_language_result(
      std::optional<std::string> language, const std::vector<std::string>& vocabulary);
  [[nodiscard]] AsrResult<AsrTranscription> stop_recording_with_auto_detect_result(
      const std::vector<std::string>& vocabulary);
  [[nodiscard]] AsrResult<AsrTranscription> flush_and_transcribe_with_language_result(
      std::optional<std::string> language, const std::vector<std::string>& vocabulary);
  [[nodiscard]] AsrResult<AsrTranscription> flush_and_transcribe_with_auto_detect_result(
      const std::vector<std::string>& vocabulary);
  [[nodiscard]] AsrResult<AsrTranscription> transcribe_external_buffer_result(
      std::span<const float> samples, std::optional<std::string> language, bool auto_detect,
      const std::vector<std::string>& vocabulary);
  [[nodiscard]] AsrResult<std::optional<StreamingSnapshot>> capture_streaming_snapshot();

  // Inspection for tests and diagnostics.
  std::size_t buffered_samples() const;
  std::size_t buffer_capacity() const;
  std::vector<float> buffered_copy() const;
  std::vector<float> snapshot_window_copy() const;

 private:
  std::size_t max_samples() const;
  std::size_t initial_capacity() const;
  void release_recording_buffers(std::string_view reason);
  void cancel_native_capture_if_requested();
  [[nodiscard]] AsrResult<AsrTranscription> stop_with(std::optional<std::string> language, bool auto_detect,
                                                      const std::vector<std::string>& vocabulary);
  [[nodiscard]] AsrResult<AsrTranscription> flush(std::optional<std::string> language, bool auto_detect,
                                                  const std::vector<std::string>& vocabulary);
  [[nodiscard]] AsrResult<AsrTranscription> transcribe_samples(std::vector<float> samples,
                                                               std::optional<std::string> language,
                                                               bool auto_detect, bool release_after,
                                                               std::string_view reason,
                                                               const std::vector<std::string>& vocabulary);

  MemoryReleaseHook memory_release_hook_ = nullptr;

  mutable std::mutex engine_mutex_;
  std::unique_ptr<AsrEngine> engine_;

  mutable std::mutex buffer_mutex_;
  std::vector<float> audio_buffer_;
  // Samples at the front of audio_buffer_ already dropped by the length limit; removed in one move
  // when the buffer runs out of room, so a recording past its limit does not shift the whole buffer
  // for every chunk.
  std::size_t buffer_head_ = 0;

  mutable std::mutex window_mutex_;
  SampleRing snapshot_window_;

  mutable std::mutex recording_mutex_;
  bool recording_ = false;

  std::atomic<bool> multilingual_safety_{false};

  mutable std::mutex detected_mutex_;
  std::optional<std::string> last_detected_language_;
  mutable std::mutex hint_mutex_;
  std::optional<std::string> language_hint_;
  mutable std::mutex allowlist_mutex_;
  std::vector<std::string> language_allowlist_;
  mutable std::mutex history_mutex_;
  std::vector<std::string> language_history_;

  mutable std::mutex prompt_mutex_;
  std::optional<std::string> initial_prompt_;

  mutable std::mutex native_mutex_;
  NativeCaptureState native_capture_;

  const std::uint32_t sample_rate_;
  const std::uint32_t initial_buffer_secs_;
  const bool transcribe_on_stop_;
  const std::uint32_t chunk_duration_hint_;
  std::atomic<std::uint32_t> max_duration_secs_;
  std::atomic<bool> translate_to_english_{false};
};

// Cuts leading and trailing silence from a long recording; returns how many samples were removed
// from the start and the end.
struct TrimmedSilence {
  std::size_t lead = 0;
  std::size_t tail = 0;
};
TrimmedSilence trim_silence(std::vector<float>& samples, std::uint32_t sample_rate);

}  // namespace tivro::asr
