#pragma once
// The speech-engine interface over the whisper engine: loading a GGUF model with an immediate
// warm-up, the per-call choice between a fixed language, detection, the default language and word
// timings, the built-in voice-activity detection for very long recordings (with the whole clip kept
// for the fallback decode), a language hint that resets the decoding state when it changes, word
// timings grouped into sentence-like segments, and recycling of the decoding state after long runs.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/whisper/engine.h"
#include "core/asr/engine.h"

namespace tivro::asr::engines {

class WhisperCppEngine final : public core::asr::AsrEngine {
 public:
  explicit WhisperCppEngine(core::asr::EngineConfig config);

  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> transcribe_file(
      const std::filesystem::path& path, core::asr::TranscribeOptions options) override;
  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> transcribe_buffer(
      std::span<const float> samples, core::asr::TranscribeOptions options) override;
  [[nodiscard]] core::asr::AsrResult<void> load_model(const core::asr::ModelFiles& files) override;
  bool is_loaded() const override;
  core::asr::EngineConfig get_config() const override;
  [[nodiscard]] core::asr::AsrResult<void> pre_warm() override;
  [[nodiscard]] core::asr::AsrResult<void> prepare_for_recording() override;
  core::asr::EngineInfo get_engine_info() const override;
  [[nodiscard]] core::asr::AsrResult<void> maybe_recycle_after_long_run(float audio_seconds) override;
  void set_initial_prompt(std::optional<std::string> prompt) override;

  // For tests and diagnostics: the whisper engine's current settings.
  std::optional<whisper::WhisperConfig> whisper_config() const;
  std::optional<bool> whisper_vad_enabled() const;
  float cumulative_audio_secs() const;
  const whisper::native::Context* native_context() const;

  static constexpr float kLongRecordingSecs = 1200.0f;
  static constexpr float kRecycleClipSecs = 180.0f;
  static constexpr float kRecycleTotalSecs = 300.0f;

 private:
  [[nodiscard]] core::asr::AsrResult<void> pre_warm_locked();

  mutable std::mutex config_mutex_;
  core::asr::EngineConfig config_;
  mutable std::mutex engine_mutex_;
  std::unique_ptr<whisper::WhisperEngine> engine_;
  std::mutex hint_mutex_;
  std::optional<std::string> last_language_hint_;
  mutable std::mutex cumulative_mutex_;
  float cumulative_audio_secs_ = 0.0f;
  std::atomic<bool> model_loaded_{false};
};

// Groups word timings into segments: a gap above 1199 ms or a sentence-final character closes one.
std::vector<core::asr::AsrSegment> segments_from_words(const std::vector<core::asr::AsrWord>& words);

}  // namespace tivro::asr::engines
