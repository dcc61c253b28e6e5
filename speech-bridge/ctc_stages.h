#pragma once
// The three Core ML stages of the Mandarin CTC model, simulated deterministically. A compiled model
// folder loads when it is a folder; the stages then compute:
//   preprocessor: "mel" = the mean of each 1,280-sample frame of the first "audio_length" samples
//                 (188 frames per 240,000-sample window), "mel_length" = the number of such frames;
//   encoder:      "encoder_output" = "mel" unchanged;
//   decoder:      "ctc_logits" [1, frames, classes]: the class round(mean × 10000) wins a frame whose
//                 mean is above 0.00005, the blank (7000) wins every other frame.
// So a test spells token ids in time by holding the sample value id / 10000 over 80 ms frames. A model
// folder holding "missing_output" omits its stage's output.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "speech-bridge/frame.h"

namespace tivro::speech_bridge {

inline constexpr std::size_t kCtcFrameSamples = 1280;
inline constexpr std::int64_t kCtcClasses = 7001;

struct MultiArray {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};
using Features = std::map<std::string, MultiArray>;

class CtcStage {
 public:
  enum class Kind { Preprocessor, Encoder, Decoder };
  [[nodiscard]] static BridgeResult<CtcStage> load(const std::filesystem::path& folder, Kind kind,
                                                   ComputeUnits units);
  [[nodiscard]] BridgeResult<Features> predict(const Features& inputs) const;
  Kind kind() const { return kind_; }

 private:
  Kind kind_ = Kind::Preprocessor;
  bool omit_output_ = false;
};

}  // namespace tivro::speech_bridge
