#pragma once
// What the stop's final recognition needs of the speech engines: the application's streaming
// decoder (shared with the recording audio task) and the Whisper recovery engine. The stop
// pipeline receives implementations; tests pass doubles.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/recording/error.h"

namespace tivro::commands::recording {

struct RecognitionSegment {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;
  std::optional<float> confidence;
  std::vector<float> word_confidences;
};

struct RecognitionOutput {
  std::string text;
  std::vector<RecognitionSegment> segments;
};

class FinalAsrDecoder {
 public:
  virtual ~FinalAsrDecoder() = default;
  // A decoder is loaded in the application's slot.
  virtual bool present() = 0;
  // Loaded for this model and needing no re-initialisation.
  virtual bool ready_for_model(const std::string& model_id) = 0;
  [[nodiscard]] virtual std::expected<void, RecordingError> initialize_for_model(
      const std::string& model_id) = 0;
  virtual void set_initial_prompt(const std::optional<std::string>& prompt) = 0;
  // The transcript of the engine's own capture stream when it holds the whole recording (within
  // `allowed_delta` samples); none when the buffer must be transcribed instead.
  [[nodiscard]] virtual std::expected<std::optional<RecognitionOutput>, RecordingError>
  finish_native_capture_stream(std::size_t final_samples, std::size_t allowed_delta) = 0;
  [[nodiscard]] virtual std::expected<void, RecordingError>
  stop_recording_before_external_transcription() = 0;
  [[nodiscard]] virtual std::expected<RecognitionOutput, RecordingError> transcribe_external_buffer(
      const std::vector<float>& samples, const std::optional<std::string>& language, bool auto_detect) = 0;
  virtual std::optional<std::string> last_detected_language() = 0;
};

struct WhisperRecoveryResult {
  std::string text;
  std::optional<std::string> language;
  std::string model_id;
};

class WhisperRecovery {
 public:
  virtual ~WhisperRecovery() = default;
  // Transcribes the samples again with a downloaded Whisper model; none when no fallback model is
  // downloaded.
  [[nodiscard]] virtual std::expected<std::optional<WhisperRecoveryResult>, RecordingError> recover(
      const std::vector<float>& samples, const std::string& language, bool translate,
      const std::optional<std::string>& prompt) = 0;
};

}  // namespace tivro::commands::recording
