#pragma once
// What the stop pipeline needs of the application state, the capture and the interface. The
// program wires these to AppState, the audio capture and the recorder windows; tests pass doubles.
// Methods that read state the stop cannot do without return an error text when the value cannot be
// read (the pipeline ends with it, after the captured audio is safe).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/recording/error.h"
#include "app/commands/recording/stop/asr_route.h"
#include "app/commands/recording/stop/capture_integrity.h"
#include "app/commands/recording/stop/language_mode.h"

namespace tivro::commands::recording {

// The session values the stop reads once capture is down.
struct StopSessionInputs {
  std::optional<std::string> translate_target;
  std::string session_language = "auto";
  std::string asr_model_id;
  std::vector<std::string> selected_languages;
  std::optional<std::string> recording_type;
  std::string profile;
  bool llm_enabled = false;
  std::string llm_mode = "clean";
  bool auto_mode_enabled = false;
  bool session_llm_override = false;
  bool light_cleanup_preference = false;
  bool cloud_transcription_enabled = false;
  bool translate_to_english = false;
  bool native_cue_on = false;
  std::optional<bool> start_cue_guard;
  std::optional<std::vector<CatalogModel>> model_catalog;
  std::optional<AppContext> app_context;
  std::optional<SessionLanguageLock> session_language_hint;
  std::string quality;
  bool assistant_request = false;  // the assistant session asks for a turn
  bool assistant_llm = false;
  uint32_t local_note_captures = 0;
};

// Loudness normalisation of the final buffer for recognition.
struct LoudnessReport {
  bool normalized = false;
  float scalar = 1.0f;
};

class StopEnvironment {
 public:
  virtual ~StopEnvironment() = default;

  // Session and claims.
  virtual std::optional<uint64_t> current_session_id() = 0;
  virtual bool try_claim_recording_terminal(uint64_t session_id) = 0;
  virtual void release_terminal_claim(uint64_t session_id) = 0;
  virtual bool take_ask_box_claim(uint64_t session_id) = 0;
  virtual bool take_meeting_chat_claim(uint64_t session_id) = 0;
  virtual UploadExpected recording_cloud_asr_upload_expected(uint64_t session_id) = 0;
  virtual std::optional<std::string> recording_local_fallback(uint64_t session_id) = 0;
  virtual void clear_recording_session() = 0;
  virtual bool is_session_cancelled(uint64_t session_id) = 0;
  virtual uint64_t account_generation() = 0;
  virtual std::optional<uint64_t> account_generation_at_start(uint64_t session_id) = 0;

  // Interface and capture teardown.
  [[nodiscard]] virtual std::expected<void, RecordingError> teardown_interface() = 0;
  [[nodiscard]] virtual std::expected<void, RecordingError> sync_unified_hotkey_toggle() = 0;
  virtual std::optional<std::string> recording_audio_pipeline() = 0;  // "push_to_talk_default_route", ...
  [[nodiscard]] virtual std::expected<void, RecordingError> stop_capture() = 0;
  virtual DrainOutcome drain_recording_audio_task() = 0;
  virtual std::optional<CaptureHandoffSnapshot> handoff_snapshot() = 0;
  [[nodiscard]] virtual std::expected<void, RecordingError> stop_preview_decoder() = 0;
  virtual std::optional<float> wall_duration_s() = 0;

  // Values read after teardown; the recording buffer (taken out of the state).
  [[nodiscard]] virtual std::expected<StopSessionInputs, RecordingError> read_session_inputs() = 0;
  [[nodiscard]] virtual std::expected<std::vector<float>, RecordingError> take_recording_buffer() = 0;

  // Audio analysis of the final buffer.
  virtual SpeechSummary summarize_speech_activity(const std::vector<float>& samples) = 0;
  virtual std::optional<bool> analyze_speech_evidence(const std::vector<float>& samples, uint32_t leading_ms,
                                                      uint32_t trailing_ms) = 0;
  virtual LoudnessReport normalize_for_final_asr(std::vector<float>& samples) = 0;
  virtual std::optional<std::optional<std::string>> stop_decoder_capture_without_transcription() = 0;

  // Language detection.
  virtual LanguageDetectors language_detectors() = 0;
  virtual BundleClass classify_bundle(const std::string& bundle_id) = 0;

  // Writes at stop.
  [[nodiscard]] virtual std::expected<void, RecordingError> set_current_llm_mode(const std::string& mode) = 0;
  [[nodiscard]] virtual std::expected<void, RecordingError> set_current_destination(
      const std::string& destination) = 0;
  virtual void update_performance_metrics(uint64_t latency_ms, std::size_t audio_samples) = 0;
  virtual void store_last_stop_timings(const std::string& json) = 0;
  virtual bool show_no_sound_notice(const std::optional<std::string>& trigger_mode, float duration_s) = 0;
  virtual std::string draft_clean(const std::string& text, const std::optional<std::string>& language) = 0;
  virtual std::string destination_delivery_mode(const std::string& destination) = 0;

  // Best-effort follow-ups; nothing the stop reads comes back from them.
  // Refreshes the destination application's context after a long recording (not awaited).
  virtual void refresh_app_context_async(uint64_t /*recording_duration_ms*/) {}
  // Remembers which language the user dictates in which application (prefill of the next one).
  virtual void remember_app_language_prefill_hint(const std::string& /*bundle_id*/,
                                                  const std::string& /*language*/) {}
  // Pushes the recorder's mode and destination to the interface; an error text when it failed.
  [[nodiscard]] virtual std::expected<void, RecordingError> dispatch_recording_state_update(
      const std::string& /*mode*/, const std::string& /*destination*/) {
    return {};
  }
  struct ModeOverrideRecord {
    std::string previous_mode, new_mode, destination, bundle_id, app_name;
    uint64_t session_id = 0;
  };
  virtual void log_mode_override(const ModeOverrideRecord& /*record*/) {}
  struct LanguageOverrideRecord {
    std::string profile, bundle_id, app_name;
    std::optional<std::string> previous_language;
    std::string resolved_language;
    std::optional<std::string> decoder_language, textual_language;
    std::vector<std::string> selected_languages;
    std::string source;
    uint64_t session_id = 0;
  };
  virtual void log_language_override(const LanguageOverrideRecord& /*record*/) {}
  // Slow clean-up statistics: local clean-up recently too slow for texts of this size bucket.
  virtual bool local_cleanup_degraded_for_bucket(std::size_t /*bucket*/) { return false; }
  // The live dictation attempt goes to the cloud (outcome reporting).
  virtual void mark_attempt_cloud(uint64_t /*session_id*/) {}
  // Shows an assistant panel payload ({"state":"error",...}) when the assistant panel is enabled.
  virtual void show_assistant_panel_payload(const std::string& /*payload_json*/) {}
};

}  // namespace tivro::commands::recording
