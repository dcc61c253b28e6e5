#pragma once
// Readers of the speech bridge's JSON texts: transcription results of the Parakeet offline and
// Nemotron families, CTC results, and a Parakeet model's manifest file. Unknown keys are ignored;
// a repeated key, a missing required key or a value of the wrong type refuses the document.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/asr/types.h"
#include "core/expected.h"

namespace tivro::asr::engines::parakeet_pack {

struct BridgeWord {
  std::string word;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  float confidence = 0;
};

struct BridgeSegment {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  std::optional<float> confidence;
  std::optional<std::vector<BridgeWord>> words;
};

struct BridgeResponse {
  std::string text;
  std::optional<std::string> detected_language;
  std::optional<float> confidence;
  std::uint64_t duration_ms = 0;
  std::uint64_t processing_ms = 0;
  std::vector<BridgeSegment> segments;
  std::vector<std::string> ctc_detected_terms;
  std::vector<std::string> ctc_applied_terms;
  bool ctc_boosting_enabled = false;
  std::uint64_t ctc_vocabulary_term_count = 0;
  bool ctc_transcript_changed = false;
};

struct CtcResponse {
  std::string text;
};

struct Manifest {
  std::string id;
};

// Syntax: the text is not one JSON document. Shape: a required key is missing or a value has the
// wrong type.
enum class ParseErrorKind { Syntax, Shape };
using ParseError = core::Error<ParseErrorKind>;

[[nodiscard]] std::expected<BridgeResponse, ParseError> parse_bridge_response(std::string_view text);
[[nodiscard]] std::expected<CtcResponse, ParseError> parse_ctc_response(std::string_view text);
[[nodiscard]] std::expected<Manifest, ParseError> parse_manifest(std::string_view text);

// The transcription result an engine hands back for a bridge response.
core::asr::AsrTranscription to_transcription(const BridgeResponse& response);

}  // namespace tivro::asr::engines::parakeet_pack
