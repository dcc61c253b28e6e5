#include "app/asr/whisper_stream.h"

namespace tivro::asr::whisper_stream {

StreamingDecoder::StreamingDecoder(std::unique_ptr<whisper::WhisperEngine> engine,
                                   StreamingDecoderConfig config)
    : engine_(std::move(engine)), stamp_(std::chrono::steady_clock::now()), config_(config) {}

}  // namespace tivro::asr::whisper_stream
