#pragma once
// The speech package's Nemotron recogniser, simulated. A model folder may hold "simulation.json":
//   {"text": "...", "texts": {"fr": "..."}, "language": "de", "fail_load": "...", "fail": "..."}
// The final text covers the audio given since the last reset; silence finishes as empty text.

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "speech-bridge/frame.h"

namespace tivro::speech_bridge {

class NemotronRecognizer {
 public:
  explicit NemotronRecognizer(ComputeUnits units) : units_(units) {}
  [[nodiscard]] BridgeResult<void> load_models(const std::filesystem::path& folder);
  void reset();
  void set_language(std::optional<std::string> language);
  [[nodiscard]] BridgeResult<std::string> process(std::span<const float> samples);
  [[nodiscard]] BridgeResult<std::string> finish();
  std::optional<std::string> detected_language() const;

 private:
  mutable std::mutex mutex_;  // the recogniser's own serial executor
  ComputeUnits units_;
  nlohmann::json script_ = nlohmann::json::object();
  std::optional<std::string> language_;
  bool voiced_ = false;
  std::size_t samples_ = 0;
};

}  // namespace tivro::speech_bridge
