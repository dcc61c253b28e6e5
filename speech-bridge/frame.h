#pragma once
// What every family of the library shares: failures with their exported description, blocking on
// asynchronous work, the run-once package configuration, compute-units mapping, model-id resolution
// and the recogniser settings.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>

namespace tivro::speech_bridge {

// A failure: only `description` crosses the C boundary.
struct BridgeError {
  std::string domain;
  int code = 0;
  std::string description;
};

template <class T>
using BridgeResult = std::expected<T, BridgeError>;

enum class SpeechBridgeError { invalidModelDirectory, notSupported, alreadyFinalized };
BridgeError make_error(SpeechBridgeError error);
BridgeError family_error(std::string_view domain, int code, std::string description);

// Writes `error`'s description into the out-parameter (freeing a text already there). NULL: nothing.
void export_error(const BridgeError& error, char** out);
// malloc'd copy of `text`.
char* copy_c_string(std::string_view text);
// The library's JSON writes "/" as "\/", as its callers expect.
std::string escape_slashes(std::string_view json);
// Absent when NULL or not valid UTF-8.
std::optional<std::string> input_text(const char* text);

// Runs `operation` on a fresh worker thread and blocks the caller until it has stored its outcome.
// The package configuration runs once before the first wait.
void configure_speech_pack_registry();
template <class T>
[[nodiscard]] BridgeResult<T> wait_for_async(std::function<BridgeResult<T>()> operation) {
  configure_speech_pack_registry();
  // Shared with the worker so that neither outlives the other's last use.
  struct Shared {
    std::binary_semaphore done{0};
    std::optional<BridgeResult<T>> box;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, op = std::move(operation)] {
    try {
      shared->box.emplace(op());
    } catch (const std::exception& e) {
      shared->box.emplace(std::unexpected(BridgeError{"SpeechBridge", -1, e.what()}));
    }
    shared->done.release();
  }).detach();
  shared->done.acquire();
  return std::move(*shared->box);
}

// Core ML compute units (raw values: 0 CPU only, 1 CPU and GPU, 2 all, 3 CPU and Neural Engine).
enum class ComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };
ComputeUnits map_compute_units(std::int32_t argument);

enum class ParakeetModelVersion { tdtV2, tdtV3, ultra, japanese };
std::string_view version_name(ParakeetModelVersion version);
std::string_view repository_name(ParakeetModelVersion version);
[[nodiscard]] BridgeResult<ParakeetModelVersion> parakeet_model_version(std::string_view model_id);

inline constexpr std::string_view kUltraPinnedRevision = "95eaa59a39d4394f047a4dc5cce480388a60d1b6";

struct AsrConfiguration {
  int sample_rate = 16000;
  int encoder_hidden_size = 1024;
  int parallel_chunks = 4;
  bool chunked_processing = true;
  std::size_t chunking_threshold_samples = 480000;
  std::optional<bool> mel_chunk_context_override;
  bool dual_decode_arbitration = true;
  bool seam_gap_repair = true;
  double seam_gap_min_seconds = 1.5;
};
AsrConfiguration tivro_asr_configuration(ParakeetModelVersion version);

}  // namespace tivro::speech_bridge
