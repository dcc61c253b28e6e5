#pragma once
// The one application state object: built once before the setup step, managed by the application
// host for the life of the process, and reached by every command handler, event handler and task.
// Each member is an independent shared cell (see state_cell.h): a task keeps clones of the members it
// needs and no lock covers two members. Operations over the recording session and capture contention
// are methods here; other subsystems add their own members as independent cells.
//
// Members whose types belong to subsystems that are not built yet are held as optional shared handles
// of a declared type; their owners define the type and fill the cell.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/accounts/session.h"
#include "app/base/capture_contention.h"
#include "app/base/live_attempt.h"
#include "app/base/recording_types.h"
#include "app/base/state_cell.h"
#include "app/llm/local_orchestrator.h"
#include "app/platform/app_host.h"
#include "app/state/capture_jobs.h"
#include "core/clock.h"
#include "core/task.h"

// Types owned by other subsystems; AppState only holds handles to them.
namespace tivro::whisper {
class WhisperCppEngine;
class ModelLoader;
}  // namespace tivro::whisper
namespace tivro::audio {
class AudioCapture;
class DeviceManager;
}  // namespace tivro::audio
namespace tivro::audio::capture {
class AudioCaptureHandoffTelemetry;
}
namespace tivro::asr {
class AsrStreamingDecoder;
class EngineRegistry;
class MemoryMonitor;
}  // namespace tivro::asr
namespace tivro::models {
class CatalogLoader;
class DownloadManager;
}  // namespace tivro::models
namespace tivro::hotkey {
class NativeHotkeyManager;
class HIDKeyboardManager;
class UnifiedHotkeyState;
}  // namespace tivro::hotkey
namespace tivro::toggle_hotkey {
class ToggleHotkeyRuntime;
}
namespace tivro::crash_logger {
struct CrashLoggerSlot;
}
namespace tivro::error_reporting {
class ErrorReporter;
}
namespace tivro::security {
class SecurityTelemetry;
class VaultKeyManager;
}  // namespace tivro::security
namespace tivro::telemetry {
class PipelineTelemetry;
}
namespace tivro::service_handler {
class ServiceHandler;
}
namespace tivro::dictionary {
class DictionaryStore;
class SmartInsertStore;
}  // namespace tivro::dictionary
namespace tivro::hotword_detect {
class HotwordStatsStore;
}
namespace tivro::style {
class StyleStore;
class StylePresetRegistry;
}  // namespace tivro::style
namespace tivro::commands::note_capture {
class Control;
}
namespace tivro::light_cleanup {
class LightCleanupState;
}

namespace tivro {

// The application record of the front application (name, bundle id, process id); the frontmost
// watcher fills it.
struct AppContextRecord {
  std::string name;
  std::string bundle_id;
  std::int32_t process_id = 0;
  std::optional<std::string> icon;
  // The rewrite mode the application suggests: 0 none, 1 clean, 2 email, 3 note.
  std::uint8_t detected_mode = 0;
  bool operator==(const AppContextRecord&) const = default;
};

struct PreviewActivityState {
  std::optional<core::Clock::time_point> last_active;
  float level = 0.0f;
};

struct AsrActivity {
  core::Clock::time_point last_activity;
  std::uint64_t idle_threshold_secs = 900;
  std::uint32_t counter = 0;
};

// The outcome of a successful terminal claim of a recording session.
struct TerminalClaim {
  std::optional<std::string> local_fallback;
  std::uint64_t session_id = 0;
  std::optional<bool> cloud_asr_upload_expected;
  bool operator==(const TerminalClaim&) const = default;
};

// The settings saved when a session override begins; restored afterwards.
struct SessionLlmDefaults {
  bool llm_enabled = false;
  std::string llm_mode;
  std::optional<std::string> translate_target;
  bool auto_mode_enabled = true;
};

struct SessionLocalLlmRoute {
  std::uint64_t session_id = 0;
  std::string model_id;
};

// The task and cancellation of a background job held in the state.
struct TaskHandle {
  std::shared_ptr<std::stop_source> stop;
  // Waits up to a limit on the given clock for the work to finish; true when it did. Empty when the
  // work gives no way to wait.
  std::function<bool(core::Clock&, core::Clock::duration)> wait_for;
};

// Language last used per application (keys and values trimmed and lower-cased), each with the order
// in which it was remembered, so the map sheds its oldest entry when it grows past its limit.
struct AppLanguageHints {
  struct Entry {
    std::string language;
    std::uint64_t remembered = 0;
  };
  std::map<std::string, Entry, std::less<>> entries;
  std::uint64_t next = 0;
};

inline constexpr std::uint64_t kCancelWithoutSession = ~std::uint64_t{0};
inline constexpr std::size_t kAppLanguageHintLimit = 64;

// Platform services the construction uses.
struct AppStateServices {
  // Builds the Fn/Globe key monitor around the system HID manager (not opened or scheduled), or fails
  // with a text such as "Failed to create IOHIDManager". Not given: the platform has no such monitor.
  std::function<std::expected<std::shared_ptr<hotkey::HIDKeyboardManager>, std::string>()>
      create_hid_keyboard_manager;
};

class AppState {
 public:
  // Every member gets its initial value; `clock` is the one time source of the state's operations.
  explicit AppState(std::shared_ptr<core::Clock> clock, const AppStateServices& services = {});
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  core::Clock& clock() const { return *clock_; }

  // --- speech recognition
  LockCell<std::shared_ptr<whisper::WhisperCppEngine>> whisper_fallback_engine{"whisper_fallback_engine"};
  LockCell<std::shared_ptr<audio::AudioCapture>> audio_capture{"audio_capture"};
  LockCell<std::optional<std::string>> selected_audio_input{"selected_audio_input"};
  LockCell<std::vector<float>> recording_samples{"recording_samples"};
  // The hand-off record of the running recording's capture (shared with the capture and its task).
  LockCell<std::shared_ptr<audio::capture::AudioCaptureHandoffTelemetry>> capture_handoff_telemetry{
      "capture_handoff_telemetry"};
  LockCell<std::optional<core::Clock::time_point>> recording_started_at{"recording_started_at"};
  LockCell<std::string> current_profile{"current_profile", "auto"};
  LockCell<std::string> current_model{"current_model", "whisper-large-v3-turbo-q5"};
  LockCell<std::string> current_quality{"current_quality", "balanced"};
  LockCell<bool> recording_paused{"recording_paused", false};
  LockCell<std::optional<std::string>> current_recording_type{"current_recording_type"};
  LockCell<std::optional<RecordingAudioPipeline>> current_recording_audio_pipeline{
      "current_recording_audio_pipeline"};
  LockCell<float> recording_audio_level{"recording_audio_level", 0.0f};
  LockCell<std::optional<TaskHandle>> recording_audio_task{"recording_audio_task"};
  // The running start belongs to the onboarding flow; every failed or aborted start clears it.
  SharedFlag onboarding_recording_active = make_flag(false);
  LockCell<std::optional<std::stop_source>> recording_audio_task_cancel{"recording_audio_task_cancel"};
  SharedFlag native_cues_enabled = make_flag(true);
  LockCell<std::shared_ptr<asr::AsrStreamingDecoder>> preview_streaming_decoder{"preview_streaming_decoder"};
  LockCell<PreviewActivityState> preview_activity{"preview_activity"};
  SharedFlag live_preview_enabled = make_flag(false);
  LockCell<std::optional<std::string>> live_preview_text{"live_preview_text"};
  LockCell<std::optional<std::string>> live_preview_pending_text{"live_preview_pending_text"};
  LockCell<std::optional<std::string>> live_preview_language{"live_preview_language"};
  LockCell<std::optional<TaskHandle>> streaming_preview_task{"streaming_preview_task"};
  LockCell<std::optional<std::stop_source>> streaming_preview_cancel{"streaming_preview_cancel"};
  SharedFlag asr_pipeline_active = make_flag(false);
  LockCell<std::shared_ptr<asr::AsrStreamingDecoder>> asr_streaming_decoder{"asr_streaming_decoder"};
  LockCell<std::optional<core::Json>> local_asr_log_metadata{"local_asr_log_metadata"};
  LockCell<std::shared_ptr<asr::EngineRegistry>> engine_registry{"engine_registry"};
  LockCell<std::shared_ptr<asr::MemoryMonitor>> memory_monitor{"memory_monitor"};
  LockCell<AsrActivity> asr_activity;  // from the clock at construction
  SharedFlag asr_idle_watchdog_running = make_flag(false);
  SharedFlag speech_keepalive_started = make_flag(false);
  LockCell<core::Clock::time_point> auhal_activity;  // from the clock at construction
  LockCell<std::vector<std::string>> selected_languages{"selected_languages"};
  LockCell<std::shared_ptr<models::CatalogLoader>> catalog_loader{"catalog_loader"};
  LockCell<std::shared_ptr<models::DownloadManager>> download_manager{"download_manager"};
  LockCell<std::shared_ptr<whisper::ModelLoader>> model_loader{"model_loader"};
  LockCell<std::optional<std::string>> windows_local_asr_policy{"windows_local_asr_policy"};
  LockCell<std::optional<core::Json>> windows_local_asr_snapshot{"windows_local_asr_snapshot"};

  // --- language model and clean-up
  LockCell<bool> current_llm_enabled{"current_llm_enabled", false};
  LockCell<std::string> current_llm_mode{"current_llm_mode", "none"};
  LockCell<std::optional<std::string>> current_translate_target{"current_translate_target",
                                                                std::string("en")};
  LockCell<std::optional<std::string>> session_llm_mode_override{"session_llm_mode_override"};
  LockCell<std::optional<std::string>> session_translate_target_override{"session_translate_target_override"};
  LockCell<std::optional<SessionLlmDefaults>> session_llm_defaults{"session_llm_defaults"};
  LockCell<std::optional<std::string>> current_local_llm_model{"current_local_llm_model"};
  LockCell<bool> auto_mode_enabled{"auto_mode_enabled", true};
  LockCell<std::optional<std::string>> current_destination{"current_destination"};
  // The local language-model facade; callers that must not queue behind a request only try it.
  LockCell<std::shared_ptr<llm::SidecarLlmOrchestrator>> llm_orchestrator{"llm_orchestrator"};
  LockCell<std::optional<core::Json>> llm_prefill_snapshot{"llm_prefill_snapshot"};
  LockCell<std::optional<core::Json>> llm_standby_prefill_snapshot{"llm_standby_prefill_snapshot"};
  SharedCounter llm_slot0_epoch = make_counter();
  SharedCounter llm_slot0_reservations = make_counter();
  SharedCounter llm_agent_slot_epoch = make_counter();
  SharedCounter llm_agent_slot_reservations = make_counter();
  SharedFlag llm_prefill_in_flight = make_flag(false);
  SharedCounter local_note_work = make_counter();
  LockCell<std::optional<TaskHandle>> standby_prefill_task{"standby_prefill_task"};
  LockCell<std::optional<std::stop_source>> standby_prefill_cancel{"standby_prefill_cancel"};
  LockCell<std::optional<std::string>> last_llm_language{"last_llm_language"};
  LockCell<std::optional<std::pair<std::uint64_t, std::shared_ptr<std::atomic<bool>>>>> llm_rewrite_cancel{
      "llm_rewrite_cancel"};
  LockCell<std::optional<SessionLocalLlmRoute>> session_local_llm_route{"session_local_llm_route"};
  LockCell<std::optional<core::Json>> calibration_activity{"calibration_activity"};
  LockCell<std::optional<core::Json>> pending_desired_llm_config{"pending_desired_llm_config"};
  LockCell<std::optional<core::Json>> slow_cleanup_stats{"slow_cleanup_stats"};
  LockCell<std::optional<core::Json>> slow_cleanup_overlay_snooze{"slow_cleanup_overlay_snooze"};
  std::shared_ptr<light_cleanup::LightCleanupState> light_cleanup_state;
  SharedFlag keep_my_wording_enabled = make_flag(false);

  // --- recording session and delivery context
  LockCell<std::optional<AppContextRecord>> detected_app_context{"detected_app_context"};
  LockCell<std::optional<AppContextRecord>> fallback_app_context{"fallback_app_context"};
  LockCell<std::optional<AppContextRecord>> recording_app_context{"recording_app_context"};
  // Raised by one each time a recording prepares its application context.
  SharedCounter recording_context_generation = make_counter();
  SharedFlag prefer_internal_target = make_flag(false);
  SharedFlag ask_bar_dictation_target = make_flag(false);
  SharedCounter ask_bar_dictation_session = make_counter();
  LockCell<std::optional<core::Json>> frontmost_snapshot{"frontmost_snapshot"};
  SharedFlag frontmost_refresh_in_flight = make_flag(false);
  LockCell<std::optional<RecordingKind>> pending_recording_kind{"pending_recording_kind"};
  LockCell<std::optional<SessionLanguageHint>> session_language_hint_cell{"session_language_hint_cell"};
  LockCell<RecordingState> recording_state{"recording_state"};
  SharedCounter session_cancel_marker = make_counter();
  SharedCounter last_cancelled_session = make_counter();
  SharedCounter previous_cancelled_session = make_counter();
  SharedCounter recording_session_counter = make_counter();
  SharedCounter recording_session_id = make_counter();
  SharedCounter recording_terminal_session = make_counter();
  LockCell<std::optional<std::pair<std::uint64_t, std::string>>> recording_local_fallback{
      "recording_local_fallback"};
  LockCell<std::optional<std::pair<std::uint64_t, bool>>> recording_cloud_asr_upload_expected{
      "recording_cloud_asr_upload_expected"};
  LockCell<AppLanguageHints> app_language_prefill_hints{"app_language_prefill_hints"};
  LockCell<std::uint64_t> pending_cancel_session{"pending_cancel_session", std::uint64_t{0}};
  LockCell<std::map<std::uint64_t, std::shared_ptr<LiveDictationAttempt>>> dictation_attempts{
      "dictation_attempts"};
  LockCell<std::optional<accounts::session::SessionGuard>> recording_session_guard{"recording_session_guard"};
  accounts::session::WorkSet dictation_works;
  capture_jobs::CaptureJobs capture_jobs;
  std::shared_ptr<commands::note_capture::Control> note_capture;
  LockCell<std::map<std::uint64_t, core::Json>> regional_finalize_contexts{"regional_finalize_contexts"};
  LockCell<std::optional<core::Json>> note_live_words{"note_live_words"};

  // --- assistant, agent, notes and meetings
  LockCell<std::optional<ProfessionalNoteSession>> professional_note_session_cell{
      "professional_note_session_cell"};
  SharedFlag legal_mode = make_flag(false);
  LockCell<std::string> professional_notes_workspace{"professional_notes_workspace", "none"};
  LockCell<core::Json> profession_vocabulary_preferences{
      "profession_vocabulary_preferences", core::Json{{"activePackageId", nullptr},
                                                      {"disabledPackageIds", core::Json::array()},
                                                      {"disabledWordIds", core::Json::array()},
                                                      {"autoEnabledPackageIds", core::Json::array()}}};
  SharedFlag meeting_capture_active = make_flag(false);
  SharedFlag system_audio_for_meetings = make_flag(false);
  LockCell<bool> auto_tag_contacts_enabled{"auto_tag_contacts_enabled", true};
  LockCell<bool> slack_auto_tag_enabled{"slack_auto_tag_enabled", true};
  LockCell<std::optional<core::Json>> agent_conversation{"agent_conversation"};
  SharedFlag agent_listening = make_flag(false);
  LockCell<core::Json> assistant_session{"assistant_session", core::Json::object()};
  SharedFlag assistant_enabled = make_flag(false);
  std::atomic<bool> assistant_announced{false};
  SharedFlag assistant_panel_enabled = make_flag(true);
  LockCell<std::optional<TaskHandle>> wake_detection_task{"wake_detection_task"};
  LockCell<std::optional<std::stop_source>> wake_detection_cancel{"wake_detection_cancel"};
  SharedFlag wake_detected = make_flag(false);
  SharedFlag wake_detection_suppressed = make_flag(false);

  // --- platform services, stores and telemetry
  LockCell<std::shared_ptr<audio::DeviceManager>> device_manager{"device_manager"};
  LockCell<std::optional<std::filesystem::path>> preferences_path{"preferences_path"};
  std::shared_ptr<std::mutex> preferences_file_lock;
  LockCell<std::optional<std::filesystem::path>> sensitive_preferences_path{"sensitive_preferences_path"};
  LockCell<std::optional<platform::AppHandle>> app_handle{"app_handle"};
  LockCell<std::shared_ptr<hotkey::NativeHotkeyManager>> native_hotkey_manager{"native_hotkey_manager"};
  LockCell<std::shared_ptr<hotkey::HIDKeyboardManager>> hid_keyboard_manager{"hid_keyboard_manager"};
  // Empty until crash-logger start-up fills it; the main-thread runner only tries its lock.
  std::shared_ptr<crash_logger::CrashLoggerSlot> crash_logger;
  LockCell<core::Json> performance_metrics{"performance_metrics", core::Json::object()};
  LockCell<std::vector<core::Json>> security_event_log{"security_event_log"};
  std::shared_ptr<security::SecurityTelemetry> security_telemetry;
  std::shared_ptr<error_reporting::ErrorReporter> error_reporter;
  LockCell<std::shared_ptr<telemetry::PipelineTelemetry>> pipeline_telemetry{"pipeline_telemetry"};
  std::shared_ptr<service_handler::ServiceHandler> service_handler;
  LockCell<std::shared_ptr<dictionary::DictionaryStore>> dictionary_store{"dictionary_store"};
  LockCell<std::shared_ptr<dictionary::SmartInsertStore>> smart_insert_store{"smart_insert_store"};
  LockCell<std::shared_ptr<hotword_detect::HotwordStatsStore>> hotword_stats_store{"hotword_stats_store"};
  LockCell<std::shared_ptr<style::StyleStore>> style_store{"style_store"};
  LockCell<std::shared_ptr<style::StylePresetRegistry>> style_presets_local{"style_presets_local"};
  LockCell<std::shared_ptr<style::StylePresetRegistry>> style_presets_cloud{"style_presets_cloud"};
  LockCell<std::shared_ptr<security::VaultKeyManager>> vault_manager{"vault_manager"};
  LockCell<std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime>> toggle_hotkey_manager{
      "toggle_hotkey_manager"};
  std::shared_ptr<hotkey::UnifiedHotkeyState> unified_hotkey_state;
  SharedFlag cloud_transcription_switch = make_flag(false);
  LockCell<bool> cloud_acceleration_transition_lock{"cloud_acceleration_transition_lock", false};
  SharedFlag cloud_acceleration_keep_local_confirmed = make_flag(false);
  LockCell<std::map<std::string, bool>> manual_accessibility_cache{"manual_accessibility_cache"};
  LockCell<std::optional<core::Json>> paste_settings{"paste_settings"};
  SharedFlag shutting_down = make_flag(false);
  SharedFlag processing_watchdog_started = make_flag(false);

  // --- dictation start: route and session marks
  // The onboarding internal draft: the onboarding flow arms it and marks the draft; the start of that
  // recording records its session id and disarms.
  SharedFlag internal_draft_armed = make_flag(false);
  SharedFlag internal_draft = make_flag(false);
  SharedCounter internal_draft_session = make_counter();
  // The recognition biasing prompt prepared for one session (session id, prompt); every start clears
  // it so nothing of an earlier session is taken for the new one.
  LockCell<std::optional<std::pair<std::uint64_t, std::string>>> asr_prompt_biasing{"asr_prompt_biasing"};
  // The automatic profile mixes languages with Japanese, Chinese or Korean: recognition must not
  // settle on one of them too early.
  SharedFlag multilingual_safety = make_flag(false);
  // The unique id of the user's chosen input device, beside its name in `selected_audio_input`.
  LockCell<std::optional<std::string>> selected_audio_input_uid{"selected_audio_input_uid"};

  // --- hotkey path
  // Set when the interface page acknowledges a "toggle-start-recording" it acted on; cleared by the
  // hotkey handler before it announces a hands-free or hold start and by the Agent start, so the
  // backend fallback only starts a recording the page did not.
  SharedFlag toggle_start_acknowledged = make_flag(false);
  // True while the Agent panel is shown; the optimistic notch then leaves the display to the panel.
  SharedFlag agent_panel_visible = make_flag(false);

  // --- dictation start: capture preparation
  // Raised by cancel paths and the backlog watchdog while the capture is starting; every start resets
  // it and hands it to the capture, which gives up its start when it is raised.
  SharedFlag capture_startup_cancel = make_flag(false);
  // Whether the recording began with the start cue; none before the first start.
  LockCell<std::optional<bool>> recording_start_cue_mark{"recording_start_cue_mark"};
  // The preview decoder runs for the current recording (false from the start until decided).
  SharedFlag preview_active = make_flag(false);
  // The clean-up translates into English; a dictation start always sets it back to false.
  SharedFlag translate_to_english = make_flag(false);

  // --- application handle
  // The stored handle, or none before the setup step stored one (or when its lock is poisoned).
  std::optional<platform::AppHandle> resolve_app_handle() const;

  // --- recording sessions
  std::uint64_t begin_recording_session();
  std::uint64_t begin_recording_session_in(std::optional<accounts::session::SessionGuard> guard);
  void clear_recording_session();
  bool reset_recording_session_if_matches(std::uint64_t id);
  std::shared_ptr<LiveDictationAttempt> dictation_attempt(std::uint64_t id);
  void forget_dictation_attempt(std::uint64_t id);
  void set_recording_cloud_asr_upload_expected(std::uint64_t id, bool expected);
  std::optional<bool> recording_cloud_asr_upload_expected_for_session(std::uint64_t id) const;
  void set_recording_local_fallback(std::uint64_t id, std::optional<std::string> reason);
  std::optional<std::string> recording_local_fallback_for_session(std::uint64_t id) const;
  std::optional<SessionLanguageHint> session_language_hint() const;
  void set_session_language_hint(std::optional<SessionLanguageHint> hint);
  bool set_session_language_hint_if_missing(SessionLanguageHint hint);
  std::optional<std::string> app_language_prefill_hint(std::string_view app) const;
  void remember_app_language_prefill_hint(std::string_view app, std::string_view language);
  bool try_begin_cancel();
  bool session_was_cancelled(std::uint64_t id) const;
  bool session_cancel_blocks_rescue(std::optional<std::uint64_t> id) const;
  std::optional<TerminalClaim> try_claim_recording_terminal(std::uint64_t id);
  void set_pending_recording_kind(RecordingKind kind);
  std::optional<RecordingKind> take_pending_recording_kind();
  std::optional<RecordingKind> peek_pending_recording_kind() const;

  // --- capture contention
  std::optional<ProfessionalNoteSession> professional_note_session() const;
  void set_professional_note_session(ProfessionalNoteSession record);
  void update_professional_note_phase(ProfessionalNotePhase phase, std::optional<std::string> note_id);
  void clear_professional_note_session();
  bool professional_note_owns_capture() const;
  CaptureContentionState capture_contention() const;
  void emit_capture_contention_changed() const;
  std::optional<CaptureContentionState> dictation_start_blocker() const;
  std::optional<CaptureContentionState> professional_note_start_blocker() const;
  std::optional<CaptureContentionState> meeting_start_blocker() const;
  std::optional<CaptureContentionState> saved_note_generation_start_blocker() const;
  std::expected<capture_jobs::WorkLease, std::string> reserve_capture_job(capture_jobs::CaptureJobKind kind);
  std::optional<capture_jobs::CaptureJobKind> capture_job_work() const;

  // --- dictation wiring
  // The running dictation's capture reservation: parked here by the start entry of the recording
  // commands and taken out when the dictation ends (stop, cancel or a failed stop's teardown), which
  // frees the capture slot for the next one.
  LockCell<std::optional<capture_jobs::WorkLease>> active_capture_lease{"active_capture_lease"};

 private:
  std::shared_ptr<core::Clock> clock_;
};

// The process-wide preferences-file lock (created on first use); AppState keeps a second handle.
std::shared_ptr<std::mutex> preferences_file_lock();

}  // namespace tivro
