#include "core/asr/engine.h"

#include "core/log.h"

namespace tivro::core::asr {

AsrResult<void> AsrEngine::begin_native_capture_stream(TranscribeOptions) {
  return core::fail(AsrErrorKind::Unsupported, std::string(kNativeCaptureUnsupported));
}

AsrResult<void> AsrEngine::push_native_capture_samples(std::span<const float>) {
  return core::fail(AsrErrorKind::Unsupported, std::string(kNativeCaptureUnsupported));
}

AsrResult<AsrTranscription> AsrEngine::finish_native_capture_stream() {
  return core::fail(AsrErrorKind::Unsupported, std::string(kNativeCaptureUnsupported));
}

AsrResult<void> AsrEngine::set_custom_vocabulary(const std::vector<std::string>&) {
  return {};
}

AsrResult<AsrTranscription> AsrEngine::transcribe_buffer_with_custom_vocabulary(
    std::span<const float> samples, TranscribeOptions options, const std::vector<std::string>& vocabulary) {
  if (vocabulary.empty()) return transcribe_buffer(samples, std::move(options));
  auto log = core::log::get("tivro::core::asr::engine");
  if (auto set = set_custom_vocabulary(vocabulary); !set) {
    log->warn("ASR custom vocabulary setup failed; continuing without vocabulary boost: {}",
              set.error().message);
  }
  auto result = transcribe_buffer(samples, std::move(options));
  if (auto reset = set_custom_vocabulary({}); !reset) {
    log->warn("ASR custom vocabulary reset failed after transcription: {}", reset.error().message);
  }
  return result;
}

AsrResult<void> AsrEngine::maybe_recycle_after_long_run(float) {
  return {};
}

void AsrEngine::set_initial_prompt(std::optional<std::string>) {}

}  // namespace tivro::core::asr
