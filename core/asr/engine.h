#pragma once
// The one interface every on-device speech engine is reached through. An engine is owned by one
// holder and used from several threads, always under that holder's lock, so operations need not be
// re-entrant. Calls block until recognition is done: call from worker or blocking threads only.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/asr/types.h"
#include "core/expected.h"

namespace tivro::core::asr {

// NotLoaded: no model is loaded. Unsupported: the engine, platform or model format cannot do this.
// Model: a model could not be found, read or loaded. Invalid: the request itself is wrong (a bad
// argument, a stream already open). Failed: recognition ran and failed.
enum class AsrErrorKind { NotLoaded, Unsupported, Model, Invalid, Failed };
using AsrError = core::Error<AsrErrorKind>;
template <class T>
using AsrResult = std::expected<T, AsrError>;

// The error of the native-capture defaults.
inline constexpr std::string_view kNativeCaptureUnsupported =
    "native capture streaming is not supported by this ASR engine";

class AsrEngine {
 public:
  virtual ~AsrEngine() = default;

  [[nodiscard]] virtual AsrResult<AsrTranscription> transcribe_file(const std::filesystem::path& path,
                                                                    TranscribeOptions options) = 0;
  // Mono 32-bit float samples at 16 kHz.
  [[nodiscard]] virtual AsrResult<AsrTranscription> transcribe_buffer(std::span<const float> samples,
                                                                      TranscribeOptions options) = 0;
  // Replaces any model loaded before.
  [[nodiscard]] virtual AsrResult<void> load_model(const ModelFiles& files) = 0;
  virtual bool is_loaded() const = 0;
  virtual EngineConfig get_config() const = 0;
  [[nodiscard]] virtual AsrResult<void> pre_warm() = 0;

  [[nodiscard]] virtual AsrResult<void> prepare_for_recording() { return {}; }

  // The native capture stream is used only after supports_native_capture_stream() says true.
  virtual bool supports_native_capture_stream() const { return false; }
  [[nodiscard]] virtual AsrResult<void> begin_native_capture_stream(TranscribeOptions options);
  [[nodiscard]] virtual AsrResult<void> push_native_capture_samples(std::span<const float> samples);
  [[nodiscard]] virtual AsrResult<AsrTranscription> finish_native_capture_stream();
  [[nodiscard]] virtual AsrResult<void> cancel_native_capture_stream() { return {}; }

  // An empty list clears the vocabulary.
  [[nodiscard]] virtual AsrResult<void> set_custom_vocabulary(const std::vector<std::string>& terms);
  // Applies the vocabulary for this one call only: set, transcribe, reset. Failures to set or reset
  // are logged; only the transcription's own error is returned.
  [[nodiscard]] virtual AsrResult<AsrTranscription> transcribe_buffer_with_custom_vocabulary(
      std::span<const float> samples, TranscribeOptions options, const std::vector<std::string>& vocabulary);

  virtual EngineInfo get_engine_info() const = 0;
  [[nodiscard]] virtual AsrResult<void> maybe_recycle_after_long_run(float audio_seconds);
  // The prompt for the next decoding; none clears it.
  virtual void set_initial_prompt(std::optional<std::string> prompt);
  // Called when the owner tears the engine down; an error is only logged there.
  [[nodiscard]] virtual AsrResult<void> shutdown() { return {}; }
};

}  // namespace tivro::core::asr
