#pragma once
// The on-device speech package the families drive, simulated deterministically.
//
// Configuration (environment, read when first used):
//   TIVRO_SPEECH_PACK_CACHE_DIR   parent of the repository cache folders
//   TIVRO_SPEECH_PACK_SOURCE_DIR  the model source: <dir>/<repository>/<revision>/<files>; the
//                                 revision is the override table's entry, else "main"
// A loaded model folder may hold "simulation.json" scripting the recogniser:
//   {"text": "...", "confidence": 0.93, "tokens": true, "processing_seconds": 0.02,
//    "metrics": {"peak_memory_mb": 300, "gpu_utilization_percent": 12.5}, "fail": "message"}
// Silence (no sample above 0.001) recognises as empty text.

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "speech-bridge/frame.h"

namespace tivro::speech_bridge {

struct LoadedModels {
  ParakeetModelVersion version;
  std::filesystem::path folder;
  ComputeUnits compute_units = ComputeUnits::all;
  nlohmann::json script;
};

struct TokenTiming {
  std::string token;
  double start = 0, end = 0;
  float confidence = 0;
};

struct PerformanceMetrics {
  double total_processing_time = 0;
  float rtfx = 0;
  float peak_memory_mb = 0;
  std::optional<float> gpu_utilization_percent;
  double preprocessing_time = 0, encoder_time = 0, decoder_time = 0;
};

struct RecognizerResult {
  std::string text;
  float confidence = 0;
  double duration = 0;         // seconds
  double processing_time = 0;  // seconds
  std::optional<std::vector<TokenTiming>> token_timings;
  std::optional<PerformanceMetrics> metrics;
};

class SpeechPack {
 public:
  static SpeechPack& instance();

  std::filesystem::path cache_root() const;
  std::filesystem::path default_cache_folder(ParakeetModelVersion version) const;
  // The package's own required model files (folders) and vocabulary file name.
  std::vector<std::string> required_model_files(ParakeetModelVersion version) const;
  std::string vocabulary_file(ParakeetModelVersion version) const;
  bool models_exist(const std::filesystem::path& folder, ParakeetModelVersion version) const;

  void set_revision_override(std::string repository, std::string revision);
  std::optional<std::string> revision_override(const std::string& repository) const;

  // Fetches the repository at the overridden (else default) revision into `folder`; not forced and
  // already present: fetches nothing. Forced: starts from an emptied folder.
  [[nodiscard]] BridgeResult<std::filesystem::path> download(std::optional<std::filesystem::path> folder,
                                                             bool force, ParakeetModelVersion version);
  [[nodiscard]] BridgeResult<LoadedModels> load(const std::filesystem::path& folder, ComputeUnits units,
                                                ParakeetModelVersion version);
  [[nodiscard]] BridgeResult<RecognizerResult> transcribe(const LoadedModels& models,
                                                          const AsrConfiguration& config,
                                                          const std::vector<float>& samples);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> overrides_;
};

}  // namespace tivro::speech_bridge
