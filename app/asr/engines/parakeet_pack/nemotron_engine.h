#pragma once
// The speech engine for the multilingual Nemotron model run by the speech bridge: whole-buffer and
// file transcription with one retry after a reset, and the native capture stream that receives a
// dictation's audio as it is captured. A language hint is derived from the call's options.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/asr/engines/parakeet_pack/bridge_calls.h"
#include "app/platform/native_libraries.h"
#include "core/asr/engine.h"

namespace tivro::asr::engines::parakeet_pack {

// The hint handed to the bridge: none when an allowlist of two or more entries includes Japanese;
// else the trimmed language ("ja" in any case becomes "ja-JP"); none for an absent or blank language.
std::optional<std::string> nemotron_language_hint(const core::asr::TranscribeOptions& options);

class NemoTronPackEngine final : public core::asr::AsrEngine {
 public:
  NemoTronPackEngine(core::asr::EngineConfig config, platform::SpeechBridgeLibrary bridge,
                     AudioFileDecoder decoder = {});
  ~NemoTronPackEngine() override;

  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> transcribe_file(
      const std::filesystem::path& path, core::asr::TranscribeOptions options) override;
  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> transcribe_buffer(
      std::span<const float> samples, core::asr::TranscribeOptions options) override;
  [[nodiscard]] core::asr::AsrResult<void> load_model(const core::asr::ModelFiles& files) override;
  bool is_loaded() const override;
  core::asr::EngineConfig get_config() const override { return config_; }
  [[nodiscard]] core::asr::AsrResult<void> pre_warm() override { return reset(); }

  bool supports_native_capture_stream() const override { return true; }
  [[nodiscard]] core::asr::AsrResult<void> begin_native_capture_stream(
      core::asr::TranscribeOptions options) override;
  [[nodiscard]] core::asr::AsrResult<void> push_native_capture_samples(
      std::span<const float> samples) override;
  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> finish_native_capture_stream() override;
  [[nodiscard]] core::asr::AsrResult<void> cancel_native_capture_stream() override;

  // Accepted and ignored: the model takes no vocabulary.
  [[nodiscard]] core::asr::AsrResult<void> set_custom_vocabulary(
      const std::vector<std::string>& terms) override;
  core::asr::EngineInfo get_engine_info() const override;

 private:
  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> transcribe_samples(
      std::span<const float> samples, const core::asr::TranscribeOptions& options);
  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> attempt(
      std::span<const float> samples, const core::asr::TranscribeOptions& options);
  [[nodiscard]] core::asr::AsrResult<void> reset();
  void* handle() const;
  bool stream_is_open() const;
  void set_stream_open(bool open);

  const core::asr::EngineConfig config_;
  const platform::SpeechBridgeLibrary bridge_;
  const AudioFileDecoder decoder_;
  mutable std::mutex handle_mutex_;
  void* handle_ = nullptr;
  // Whether a native stream was begun and not yet finished or cancelled: offline calls and resets
  // are refused meanwhile, since they would discard the stream's audio in the bridge.
  bool stream_open_ = false;
};

}  // namespace tivro::asr::engines::parakeet_pack
