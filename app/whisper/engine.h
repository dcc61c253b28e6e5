#pragma once
// The program's layer over one loaded whisper model: the model context (loaded without a decoding
// state), one reusable decoding state, the decoding configuration, and the voice-activity settings
// the owner may switch on. Transcription runs an ordered list of decoding plans with language checks
// and a last safe retry (decode.cpp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.h"

namespace tivro::whisper {

namespace native {
struct Context;
struct State;
}  // namespace native

// NotLoaded: no model is loaded. Model: the model file is missing or does not load. State: the
// decoding state could not be made. Decode: a decode failed or its result could not be read. Io: a
// file beside the model (the voice-activity model) could not be written.
enum class WhisperErrorKind { NotLoaded, Model, State, Decode, Io };
using WhisperError = core::Error<WhisperErrorKind>;

template <class T>
using WhisperResult = std::expected<T, WhisperError>;

enum class DecodePreset : std::uint8_t { Fast = 0, Safe = 1 };
std::string_view to_string(DecodePreset preset);

// Threads for a machine with `physical_cores` cores: 8 from 12 cores, 6 from 8, else 4.
int default_thread_count(unsigned physical_cores);
// Detects the machine's cores, logs them and returns default_thread_count of them.
int detect_default_thread_count();

struct WhisperConfig {
  std::filesystem::path model_path;
  std::optional<std::string> language;
  bool translate = false;
  float temperature = 0.0f;
  std::int32_t beam_size = 1;
  std::int32_t n_threads = detect_default_thread_count();
  bool use_gpu = true;
  bool auto_detect_language = false;
  std::optional<std::string> initial_prompt;
  DecodePreset decode_preset = DecodePreset::Fast;
};
std::string to_debug_string(const WhisperConfig& config);

struct WhisperVadRuntime {
  std::filesystem::path model_path;
  float threshold = 0.5f;
  std::int32_t min_speech_ms = 50;
  std::int32_t min_silence_ms = 500;
  std::int32_t speech_pad_ms = 25;
  float samples_overlap = 0.5f;
  float max_speech_s = 45.0f;
  bool operator==(const WhisperVadRuntime&) const = default;
};

struct WhisperWord {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  float confidence = 0.0f;
  bool operator==(const WhisperWord&) const = default;
};

struct WhisperTranscription {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::vector<WhisperWord>> words;
};

// The Core ML encoder folder the runtime looks for beside a model file.
std::filesystem::path coreml_encoder_path(const std::filesystem::path& model_path);

class WhisperEngine {
 public:
  explicit WhisperEngine(WhisperConfig config = {});
  ~WhisperEngine();
  WhisperEngine(const WhisperEngine&) = delete;
  WhisperEngine& operator=(const WhisperEngine&) = delete;

  [[nodiscard]] WhisperResult<void> load_model(const std::filesystem::path& path);
  bool is_loaded() const;
  void unload_model();
  void reset_state();
  [[nodiscard]] WhisperResult<void> ensure_state_ready();

  void set_initial_prompt(std::optional<std::string> prompt);
  // Settings an engine adapter writes before each decode; they stay for later decodes.
  void set_translate(bool translate);
  void set_decode_preset(DecodePreset preset);
  void set_vad_runtime(std::optional<WhisperVadRuntime> runtime);
  void set_vad_enabled(bool enabled);
  bool vad_enabled() const;
  std::optional<WhisperVadRuntime> vad_runtime() const;
  std::int32_t model_audio_ctx() const;
  WhisperConfig config() const;
  std::chrono::steady_clock::time_point state_touched_at() const;
  // The label the last load logged: "CPU only", "Metal+CoreML encoder", ...
  std::string acceleration_label() const;

  using Samples = std::span<const float>;
  using Fallback = std::optional<std::span<const float>>;
  [[nodiscard]] WhisperResult<WhisperTranscription> transcribe(Samples samples, Fallback fallback);
  [[nodiscard]] WhisperResult<WhisperTranscription> transcribe_with_language(
      Samples samples, Fallback fallback, std::optional<std::string> language,
      std::optional<std::vector<std::string>> allowlist, std::vector<std::string> history);
  [[nodiscard]] WhisperResult<WhisperTranscription> transcribe_with_auto_detect(
      Samples samples, Fallback fallback, std::optional<std::vector<std::string>> allowlist,
      std::vector<std::string> history);
  // The allow-list and history steer a low-confidence retry of an auto-detected decode, as in the
  // decodes without word timings.
  [[nodiscard]] WhisperResult<WhisperTranscription> transcribe_with_word_confidences(
      Samples samples, Fallback fallback, std::optional<std::string> language, bool auto_detect,
      std::optional<std::vector<std::string>> allowlist = std::nullopt,
      std::vector<std::string> history = {});

  // The loaded context, for inspection by tests of the stand-in runtime.
  const native::Context* native_context() const;

 private:
  struct ContextDeleter {
    void operator()(native::Context* ctx) const;
  };
  struct StateDeleter {
    void operator()(native::State* state) const;
  };
  using ContextPtr = std::unique_ptr<native::Context, ContextDeleter>;
  using StatePtr = std::unique_ptr<native::State, StateDeleter>;
  struct Call;

  WhisperResult<WhisperTranscription> run(Samples samples, Fallback fallback,
                                          std::optional<std::string> language, bool auto_detect,
                                          bool collect_words,
                                          std::optional<std::vector<std::string>> allowlist,
                                          std::vector<std::string> history);
  void touch_state();

  mutable std::mutex config_mutex_;
  WhisperConfig config_;
  mutable std::mutex context_mutex_;
  ContextPtr context_;
  mutable std::mutex state_mutex_;
  StatePtr state_;
  mutable std::mutex vad_runtime_mutex_;
  std::optional<WhisperVadRuntime> vad_runtime_;
  mutable std::mutex vad_enabled_mutex_;
  bool vad_enabled_ = false;
  mutable std::mutex touched_mutex_;
  std::chrono::steady_clock::time_point state_touched_at_;
  mutable std::mutex audio_ctx_mutex_;
  std::int32_t model_audio_ctx_ = 1500;
  std::string acceleration_label_;
};

}  // namespace tivro::whisper
