#pragma once
// The final recognition of a stop on the device, its recovery passes, and the rules that decide
// whether the transcript is kept.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/recording/error.h"
#include "app/commands/recording/final_asr_services.h"
#include "app/commands/recording/stop/capture_integrity.h"
#include "app/commands/recording/stop/language_mode.h"
#include "core/clock.h"

namespace tivro::commands::recording {

std::string local_decode_model_id_after_cloud_failure(const std::string& requested,
                                                      const std::optional<std::string>& retained_fallback,
                                                      bool cloud_route,
                                                      const std::optional<std::string>& cloud_start_fallback);

// The preview's language lock as the first hint of the final decode (engine names as the catalog
// writes them).
std::optional<std::string> final_asr_hint_from_session_lock(
    const std::string& language_setting, const std::vector<std::string>& selected_languages,
    const std::optional<SessionLanguageLock>& session_hint, const std::optional<std::string>& engine_type);

[[nodiscard]] std::expected<RecognitionOutput, RecordingError> transcribe_external_buffer_for_profile(
    FinalAsrDecoder& decoder, const std::vector<float>& samples, const std::string& language_setting,
    const std::optional<std::string>& first_hint, LazySpeechConfirmation& speech);

struct LocalRecognitionInputs {
  std::string requested_model;
  std::optional<std::string> retained_fallback;
  bool asr_route_use_cloud = false;
  std::optional<std::string> cloud_start_fallback;
  std::string language_setting = "auto";
  std::vector<std::string> selected_languages;
  std::optional<SessionLanguageLock> session_hint;
  std::optional<std::string> decode_engine_type;
  bool enable_timestamps = false;
  bool translate_to_english = false;
  std::optional<std::string> initial_prompt;
};

struct LocalRecognition {
  std::expected<RecognitionOutput, RecordingError> output = RecognitionOutput{};
  std::optional<std::string> detected_language;
  std::string decode_model;
  std::optional<std::string> asr_model_used;  // set when the decode model differs from the requested one
  std::optional<std::string> first_hint;
};

// Runs the final decode on the device. Every failure comes back as the error text of `output`.
// The decoder's initial prompt is cleared again on every way out.
LocalRecognition run_local_final_recognition(const LocalRecognitionInputs& in, FinalAsrDecoder* decoder,
                                             const std::shared_ptr<const std::vector<float>>& samples,
                                             LazySpeechConfirmation& speech);

enum class StopWarningKind { NothingCaptured, CouldNotCatchThat, AiPolishingUnavailable };
const char* stop_warning_kind_name(StopWarningKind kind);

struct AcceptanceInputs {
  std::string language_setting = "auto";
  std::vector<std::string> preferred_languages;
  bool translate_to_english = false;
  std::optional<std::string> recording_type;
  std::optional<std::string> initial_prompt;
  bool cloud_pinned = false;
  bool cloud_asr_used = false;
  bool speech_gate_passed = false;
  AudioMeasures measures;
  float duration_s = 0;
  std::optional<std::string> trigger_mode;  // "hold" or "hands-free"
};

struct AcceptedTranscript {
  std::string text;
  std::vector<RecognitionSegment> segments;
  std::optional<std::string> language;  // normalised
  std::optional<std::string> local_model_for_logs;
  std::optional<StopWarningKind> warning;
  bool no_sound_notice_shown = false;
  bool clear_low_confidence_hints = false;
  std::optional<std::string> fallback_reason;  // "local_asr_error" or "empty_text_with_speech"
  std::optional<uint64_t> fallback_ms;
};

// Shows the no-sound notice when the trigger and duration call for it; true when it was shown.
using NoSoundNotice = std::function<bool(const std::optional<std::string>& trigger_mode, float duration_s)>;
// Textual language detection of a retry run's text.
using TextLanguage = std::function<std::optional<std::string>(std::string_view)>;

std::vector<std::string> determine_language_retry_candidates(const std::string& language, bool translate,
                                                             bool meeting,
                                                             const std::vector<std::string>& preferred,
                                                             const std::optional<std::string>& detected,
                                                             bool speech_without_text);

// Recovery passes and clearing rules. An error ends the stop (a failed recognition on audio
// without confirmed speech, or one no recovery could replace).
[[nodiscard]] std::expected<AcceptedTranscript, RecordingError> accept_transcript(
    const AcceptanceInputs& in, LocalRecognition recognition, FinalAsrDecoder* decoder,
    const std::shared_ptr<const std::vector<float>>& samples, LazySpeechConfirmation& speech,
    WhisperRecovery* whisper, const NoSoundNotice& no_sound_notice, const TextLanguage& text_language,
    const core::Clock& clock);

}  // namespace tivro::commands::recording
