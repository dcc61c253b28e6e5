#pragma once
// The offline result JSON: one object with the text, timings and one segment over the whole input.

#include <optional>
#include <string>
#include <vector>

#include "speech-bridge/frame.h"
#include "speech-bridge/speech_pack.h"

namespace tivro::speech_bridge {

struct VocabularyBoostOutcome {
  bool enabled = false;
  std::optional<std::uint64_t> term_count;
  std::optional<std::vector<std::string>> detected_terms;
  std::optional<std::vector<std::string>> applied_terms;
  std::optional<bool> transcript_changed;
};

// Seconds to whole milliseconds, halves away from zero.
std::int64_t to_milliseconds(double seconds);

// Fails with "Failed to encode JSON" (domain "ParakeetOfflineBridge", code -1) when the result
// cannot be written as UTF-8 JSON.
[[nodiscard]] BridgeResult<std::string> encode_offline_result(
    const RecognizerResult& result, const std::optional<PerformanceMetrics>& metrics,
    const std::optional<VocabularyBoostOutcome>& boost);

}  // namespace tivro::speech_bridge
