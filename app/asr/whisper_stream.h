#pragma once
// The wrapper the legacy whisper initialisation keeps around a loaded whisper engine. Only its
// construction is used.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "app/asr/streaming.h"
#include "app/whisper/engine.h"

namespace tivro::asr::whisper_stream {

class StreamingDecoder {
 public:
  StreamingDecoder(std::unique_ptr<whisper::WhisperEngine> engine, StreamingDecoderConfig config);

  template <class F>
  decltype(auto) with_engine(F&& fn) {
    std::lock_guard lock(engine_mutex_);
    return fn(*engine_);
  }
  const StreamingDecoderConfig& config() const { return config_; }

 private:
  std::mutex engine_mutex_;
  std::unique_ptr<whisper::WhisperEngine> engine_;
  std::mutex buffer_mutex_;
  std::vector<float> audio_buffer_;
  std::mutex flag_mutex_;
  bool flag_ = false;
  std::mutex stamp_mutex_;
  std::chrono::steady_clock::time_point stamp_;
  StreamingDecoderConfig config_;
};

}  // namespace tivro::asr::whisper_stream
