#include "app/whisper/stream.h"

namespace tivro::whisper::stream {

StreamingDecoder::StreamingDecoder(std::unique_ptr<WhisperEngine> engine, asr::StreamingDecoderConfig config)
    : engine_(std::move(engine)), stamp_(std::chrono::steady_clock::now()), config_(config) {}

}  // namespace tivro::whisper::stream
