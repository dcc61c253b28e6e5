#pragma once
// The deterministic passes that correct an accepted transcript before any language model sees it:
// dictionary replacements (pass 0), phonetic near-match hotwords (pass 1) and smart inserts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/recording/text_pass_services.h"
#include "core/clock.h"

namespace tivro::commands::recording {

struct TextPassInputs {
  std::string transcript;
  std::optional<std::vector<TimestampedSegment>> segments;
  std::vector<std::string> dictionary_languages;  // each once, in no defined order
  std::optional<std::string> post_processing_language;
  std::optional<std::string> profile_language;  // the profile's normalised language, when it has one
  std::optional<std::string> script_hint;
  uint64_t session_id = 0;
  std::string session_language = "auto";
  std::string app_name;
  std::string bundle_id;
  bool low_conf_hints_enabled = false;
  std::vector<LowConfidenceHint> low_confidence_hints;
  bool regional_cleanup_applied = false;
  bool regional_transcription_only = false;
  bool notes_route_used = false;
  bool cloud_asr_used = false;
  std::optional<std::string> local_engine_label;  // for the biasing record
};

struct TextPassOutcome {
  std::string transcript;
  std::optional<std::vector<TimestampedSegment>> segments;
  std::string pre_resolution_transcript;
  std::optional<std::vector<TimestampedSegment>> pre_resolution_segments;
  std::optional<std::string> post_processing_language;
  std::vector<DictionaryEntry> dictionary_entries;
  std::vector<std::string> pass_order;
  std::optional<uint64_t> pass0_ms;
  std::optional<uint64_t> pass1_ms;
  std::optional<uint64_t> smart_inserts_ms;
  std::vector<NearMatchAction> pass1_actions;
  std::vector<NearMatchProposal> pass1_proposals;
  std::vector<std::string> protected_literals;
  std::vector<LowConfidenceHint> low_confidence_hints;  // what is left after matches were taken
};

// The pass language when the dictation has no post-processing language: the profile's language when
// it is among the dictionary languages, else the smallest of them (any member serves; the smallest
// keeps the choice stable between runs).
std::optional<std::string> pass_language(const std::optional<std::string>& post_processing_language,
                                         const std::optional<std::string>& profile_language,
                                         const std::vector<std::string>& dictionary_languages);

// Runs the gate and the three passes. `telemetry` may be null.
TextPassOutcome run_text_passes(TextPassInputs in, TextPassServices& services, PassTelemetry* telemetry,
                                const core::Clock& clock);

}  // namespace tivro::commands::recording
