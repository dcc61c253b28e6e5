#pragma once
// The speech engine for the Parakeet models run by the speech bridge: the offline transducer models
// (with vocabulary boosting through a hotwords file) and the Mandarin CTC model, chosen by the
// configured model id. Bridge calls block; the handle lock is never held across one.

#include <filesystem>
#include <mutex>

#include "app/asr/engines/parakeet_pack/bridge_calls.h"
#include "app/platform/native_libraries.h"
#include "core/asr/engine.h"

namespace tivro::asr::engines::parakeet_pack {

class ParakeetPackEngine final : public core::asr::AsrEngine {
 public:
  // `vocabulary_base`: the folder whose parakeet/hotwords.txt carries the boosting terms.
  // `decoder`: turns files into 16 kHz samples for transcribe_file (none: files are refused).
  ParakeetPackEngine(core::asr::EngineConfig config, platform::SpeechBridgeLibrary bridge,
                     std::filesystem::path vocabulary_base, AudioFileDecoder decoder = {});
  ~ParakeetPackEngine() override;

  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> transcribe_file(
      const std::filesystem::path& path, core::asr::TranscribeOptions options) override;
  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> transcribe_buffer(
      std::span<const float> samples, core::asr::TranscribeOptions options) override;
  [[nodiscard]] core::asr::AsrResult<void> load_model(const core::asr::ModelFiles& files) override;
  bool is_loaded() const override;
  core::asr::EngineConfig get_config() const override { return config_; }
  [[nodiscard]] core::asr::AsrResult<void> pre_warm() override { return reset(); }
  // Writes the terms to the hotwords file and hands its path to the bridge; no terms clears it.
  [[nodiscard]] core::asr::AsrResult<void> set_custom_vocabulary(
      const std::vector<std::string>& terms) override;
  core::asr::EngineInfo get_engine_info() const override;

  bool is_ctc() const;

 private:
  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> transcribe_samples(
      std::span<const float> samples, bool enable_vad, bool from_file);
  [[nodiscard]] core::asr::AsrResult<core::asr::AsrTranscription> attempt(std::span<const float> samples,
                                                                          bool from_file);
  [[nodiscard]] core::asr::AsrResult<void> reset();
  void* handle() const;
  void release(void* handle) const;

  const core::asr::EngineConfig config_;
  const platform::SpeechBridgeLibrary bridge_;
  const std::filesystem::path vocabulary_base_;
  const AudioFileDecoder decoder_;
  mutable std::mutex handle_mutex_;
  void* handle_ = nullptr;
};

}  // namespace tivro::asr::engines::parakeet_pack
