#pragma once
// Settling, after recognition, what the clean-up needs to know about a dictation: the language
// evidence and the one language the prompt is written for, the effective mode and destination, the
// post-recognition policy, and the recognition performance record.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/recording/text_pass_services.h"

namespace tivro::commands::recording {

// "auto", "multilingual", "fast", "balanced", "high" and texts that are no language give none.
std::optional<std::string> normalize_lang_tag(std::string_view text);

// Each normalised, without duplicates, first occurrence kept.
std::vector<std::string> normalize_language_preferences(const std::vector<std::string>& selected);

// The profile tag and the language when present, else the normalised selection (each once).
std::vector<std::string> resolve_dictionary_languages(std::string_view profile,
                                                      const std::optional<std::string>& language,
                                                      const std::vector<std::string>& selected_languages);

enum class LanguageSource { Profile, Decoder, Textual, Selection, TranslationMode, Default };
const char* language_source_name(LanguageSource source);

struct LanguageDecision {
  std::string language;
  LanguageSource source = LanguageSource::Default;
  bool operator==(const LanguageDecision&) const = default;
};

struct SessionLanguageLock {
  std::string language;
  uint64_t locked_at_ms = 0;
};

using LanguageDetection = std::optional<std::pair<std::string, double>>;

// The text language detectors the stop uses (a platform facility behind the paste module).
struct LanguageDetectors {
  std::function<LanguageDetection(std::string_view)> detect_with_confidence;
  std::function<LanguageDetection(std::string_view, const std::vector<std::string>&)> detect_with_candidates;
  std::function<std::optional<std::string>(std::string_view)> detect_script_hint;
  std::function<std::optional<std::string>(std::string_view)> detect_language_code;
};

LanguageDecision resolve_language_decision(
    std::string_view profile, bool translation_mode, const std::optional<std::string>& decoder_lang,
    const std::optional<SessionLanguageLock>& session_hint, const std::optional<std::string>& textual_lang,
    std::optional<double> textual_conf, std::string_view transcript, std::size_t alphabetic_chars,
    const std::vector<std::string>& selected_languages, const LanguageDetectors& detectors);

struct LanguageEvidence {
  std::optional<std::string> decoder_language;
  std::size_t alphabetic_chars = 0;
  std::optional<std::string> textual_lang;
  std::optional<double> textual_conf;
  std::optional<std::string> script_hint;
  std::vector<std::string> preferences;
  std::optional<std::string> post_processing_language;
  std::vector<std::string> dictionary_languages;
};

// Evidence taken right after the transcript is accepted, before the text passes.
LanguageEvidence gather_language_evidence(std::string_view transcript,
                                          const std::optional<std::string>& recognizer_language,
                                          const std::vector<std::string>& selected_languages,
                                          std::string_view profile, const LanguageDetectors& detectors);

// After the passes: fills the script hint and, failing everything else, the textual language.
void complete_language_evidence(LanguageEvidence& evidence, std::string_view transcript,
                                const LanguageDetectors& detectors);

enum class PostAsrPolicy { Disabled = 0, ModeNone = 1, ProfessionalNote = 2, Run = 3 };
const char* post_asr_policy_label(PostAsrPolicy policy);
PostAsrPolicy evaluate_post_asr_policy(bool llm_enabled, std::string_view mode, bool professional_note);

// The application in front when the dictation ended.
struct AppContext {
  std::string app_name;
  std::string bundle_id;
  // The focus inspector's suggested mode, 0..3, when it stored one.
  std::optional<int> suggested_mode;
};

enum class BundleClass { Chat, Email, NoteOrEditor, Other };
using BundleClassifier = std::function<BundleClass(std::string_view bundle_id)>;

std::string derive_destination(const std::optional<AppContext>& app, std::string_view fallback,
                               const BundleClassifier& classify);

std::string destination_hint_for_shaping(std::string_view mode, bool session_override,
                                         const std::optional<AppContext>& app,
                                         const BundleClassifier& classify);

struct ModeInputs {
  bool llm_enabled = false;
  std::string mode;
  bool auto_mode_enabled = false;
  bool session_override = false;
  std::optional<AppContext> app_context;
  bool ask_transcript_only = false;
  bool assistant_snapshot_request = false;  // the settled assistant session asks for a turn
  bool assistant_snapshot_llm = false;      // the assistant session wants the model even when clean-up is off
  bool professional_note = false;
};

struct ModeResolution {
  std::string destination_hint;
  std::string shown_destination;
  std::optional<std::string> aligned_mode;  // set when auto alignment changed the user's mode
  std::string effective_mode;
  bool assistant_requested = false;
  bool translate_mode = false;
  PostAsrPolicy policy = PostAsrPolicy::Disabled;
  bool assistant_turn_runs = false;
  std::string task_label;
};

ModeResolution resolve_mode(const ModeInputs& in, const BundleClassifier& classify);

// Recording seconds as whole milliseconds: rounded half away from zero; zero, negative or non-finite
// give 0; overflow saturates.
uint64_t recording_duration_ms(double seconds);

// A long recording (more than 20 s) refreshes the destination application's context.
bool needs_app_context_refresh(uint64_t duration_ms);

struct PerformanceMetrics {
  std::optional<float> last_rtf;
  std::string acceleration_type = "Metal";
  std::string model_name = "Not loaded";
  int32_t thread_count = 8;
  std::optional<uint64_t> average_latency_ms;
  std::optional<uint64_t> first_token_ms;
  std::optional<uint64_t> mel_ms;
  std::optional<uint64_t> encode_ms;
  std::optional<uint64_t> decode_ms;
  std::optional<uint64_t> frontend_to_backend_ms;
};

struct EnginePerformance {
  bool uses_gpu = false;
  int32_t thread_count = 0;
};

// Updates the record from the latency and the recording's own sample count (16 kHz). Returns false
// and changes nothing for an empty recording; logs the metrics line otherwise.
bool update_performance_metrics(PerformanceMetrics& metrics, uint64_t latency_ms, std::size_t audio_samples,
                                const std::optional<EnginePerformance>& engine);

// The words of the first four hints, when hints are switched on.
std::vector<std::string> low_confidence_hint_words(bool enabled, const std::vector<LowConfidenceHint>& hints);

enum class FreedBufferLog { None, Trace, Debug };
FreedBufferLog freed_buffer_log_level(std::size_t bytes);

}  // namespace tivro::commands::recording
