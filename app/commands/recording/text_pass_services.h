#pragma once
// What the deterministic text passes need from the vocabulary, dictionary, focus and telemetry
// modules. The stop pipeline receives an implementation; tests pass doubles.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/recording/error.h"

namespace tivro::commands::recording {

struct DictionaryEntry {
  std::string id;
  std::string phrase;
  std::string replacement;
  std::optional<std::string> language;
  bool do_not_touch = false;
};

struct ReplacementEvent {
  std::string entry_id;
  std::string entry_phrase;
  std::string matched_text;
  std::string replacement_text;
  std::size_t start = 0;
  std::size_t end = 0;
  bool do_not_touch = false;
};

struct ReplacementOutcome {
  std::string text;
  std::vector<ReplacementEvent> events;
  std::size_t count = 0;
};

struct ContextTermsSnapshot {
  bool enabled = false;
  std::vector<std::string> terms;
  std::size_t window_len = 0;
  bool cache_hit = false;
};

struct NearMatchSettings {
  uint32_t span_limit = 3;
  float first_threshold = 0.75f;
  float second_threshold = 0.8f;
};

struct NearMatchAction {
  std::string original_text;
  std::string replacement_text;
  std::string entry_id;
  float score = 0.0f;
};

struct NearMatchProposal {
  std::string proposal_id;
  std::string original_text;
  std::string replacement_text;
  float score = 0.0f;
  std::string entry_id;
  std::string entry_phrase;
  std::optional<std::string> entry_language;
  std::string target_key;
};

struct NearMatchOutcome {
  std::vector<NearMatchAction> actions;
  std::vector<NearMatchProposal> proposals;
  std::optional<std::string> corrected_text;
};

struct SmartInsertEntry {
  std::string id;
  std::string trigger;
  std::string expansion;
};

struct SmartInsertMatch {
  std::string entry_id;
  std::string trigger;
  std::string matched_text;
  std::string expansion;
};

struct SmartInsertOutcome {
  std::string text;
  std::vector<SmartInsertMatch> matches;
  std::size_t applied = 0;
};

struct TimestampedSegment {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;
  std::optional<float> confidence;
};

struct LowConfidenceHint {
  std::string word;
  std::string source;
};

class TextPassServices {
 public:
  virtual ~TextPassServices() = default;
  // Entries for the languages, profession vocabulary included, or the store's error text.
  [[nodiscard]] virtual std::expected<std::vector<DictionaryEntry>, RecordingError> dictionary_entries(
      const std::vector<std::string>& languages) = 0;
  virtual ReplacementOutcome apply_replacements(std::string_view text,
                                                const std::vector<DictionaryEntry>& entries) = 0;
  virtual ContextTermsSnapshot current_terms(const std::optional<std::string>& language,
                                             const std::vector<DictionaryEntry>& entries) = 0;
  virtual std::vector<DictionaryEntry> temporary_hotword_entries(
      const std::vector<std::string>& terms, const std::optional<std::string>& language) = 0;
  virtual void prewarm_g2p(std::string_view language) = 0;
  virtual NearMatchOutcome apply_near_matches(std::string_view text,
                                              const std::vector<DictionaryEntry>& hotwords,
                                              const std::optional<std::string>& language,
                                              const std::optional<std::string>& script_hint,
                                              const NearMatchSettings& settings) = 0;
  virtual void apply_near_match_actions_to_segments(std::vector<TimestampedSegment>& segments,
                                                    const std::vector<NearMatchAction>& actions) = 0;
  // Emits "pass1-near-match-proposals"; an error text when the emit failed.
  [[nodiscard]] virtual std::expected<void, RecordingError> emit_pass1_proposals(
      uint64_t session_id, const std::vector<NearMatchProposal>& proposals, const std::string& app_name,
      const std::string& bundle_id, const std::optional<std::string>& language,
      const std::optional<std::string>& script_hint) = 0;
  [[nodiscard]] virtual std::expected<std::vector<SmartInsertEntry>, RecordingError> smart_inserts(
      const std::optional<std::string>& language) = 0;
  virtual SmartInsertOutcome apply_smart_inserts(std::string_view text,
                                                 const std::vector<SmartInsertEntry>& entries,
                                                 const std::optional<std::string>& language) = 0;
};

// Context stamped on every replacement record of the pipeline telemetry log.
struct ReplacementLogContext {
  std::optional<std::size_t> segment_index;
  std::optional<uint64_t> segment_start_ms;
  std::optional<uint64_t> segment_end_ms;
  std::string session_language;
  std::optional<std::string> language;
  std::optional<std::string> script_hint;
  std::string app_name;
  std::string bundle_id;
  uint64_t session_id = 0;
  std::size_t text_chars = 0;
  int pass = 0;
};

struct ContextTermsBiasingRecord {
  std::chrono::system_clock::time_point timestamp;
  uint64_t session_id = 0;
  bool enabled = true;
  std::string engine;
  std::size_t term_count = 0;
  std::optional<std::string> terms_hash;
  std::size_t window_len = 0;
  bool cache_hit = false;
  std::size_t replacements_applied = 0;
  std::string bundle_id;
  std::string app_name;
};

// The local pipeline telemetry log (absent when it is not set up).
class PassTelemetry {
 public:
  virtual ~PassTelemetry() = default;
  virtual void log_dictionary_replacements(const ReplacementLogContext& context,
                                           const std::vector<ReplacementEvent>& events) = 0;
  virtual void log_pass1_proposals(const ReplacementLogContext& context,
                                   const std::vector<NearMatchProposal>& proposals) = 0;
  virtual void log_context_terms_biasing(const ContextTermsBiasingRecord& record) = 0;
  virtual void log_low_confidence_overlap(const ReplacementLogContext& context, const LowConfidenceHint& hint,
                                          const std::string& matched_text,
                                          const std::string& replacement_text, int pass) = 0;
};

}  // namespace tivro::commands::recording
