#pragma once
// The Mandarin CTC pipeline: 15 s windows through the three model stages and greedy CTC decoding.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "speech-bridge/ctc_models.h"

namespace tivro::speech_bridge {

inline constexpr std::size_t kCtcWindowSamples = 240000;
inline constexpr std::size_t kCtcStepSamples = 224000;

struct EmittedToken {
  std::int64_t id = 0;
  std::int64_t frame = 0;
};

// Best class per frame (lowest class on ties, class 0 for a frame of NaN), collapsing repeats of the
// previous frame's class and dropping the blank.
std::vector<EmittedToken> greedy_ctc_decode(const MultiArray& logits, std::int64_t blank_id);
// Token texts joined, U+2581 as a space, trimmed.
std::string tokens_to_text(const std::vector<EmittedToken>& tokens,
                           const std::map<std::int64_t, std::string>& vocabulary);

// Window starts and lengths for `count` samples.
std::vector<std::pair<std::size_t, std::size_t>> ctc_windows(std::size_t count);

class TivroCtcZhCnManager {
 public:
  explicit TivroCtcZhCnManager(TivroCtcZhCnModels models) : models_(std::move(models)) {}
  // Tokens of one window with their frame index inside it.
  [[nodiscard]] BridgeResult<std::vector<EmittedToken>> transcribe_chunk(std::span<const float> window) const;
  [[nodiscard]] BridgeResult<std::string> transcribe(std::span<const float> samples) const;
  const TivroCtcZhCnModels& models() const { return models_; }

 private:
  mutable std::mutex executor_;
  TivroCtcZhCnModels models_;
};

}  // namespace tivro::speech_bridge
