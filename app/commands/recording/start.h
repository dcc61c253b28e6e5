#pragma once
// The start of a dictation: permission, settings, recording session, microphone and recording audio
// task, readiness broadcast, application context and the language-model warm-up. A stop or cancel
// that arrives meanwhile ends the start at its next checkpoint, which undoes what the start opened.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio/capture/callback.h"
#include "app/commands/recording/audio_task.h"
#include "app/commands/recording/error.h"
#include "app/commands/recording/recording_state.h"
#include "app/commands/recording/start/capture_preparation.h"
#include "app/commands/recording/start/overlays.h"
#include "app/commands/recording/start/route.h"
#include "app/state/app_state.h"
#include "core/json.h"
#include "core/runtime.h"

namespace tivro::commands::recording {

inline constexpr std::uint32_t kDefaultMaxDurationS = 1800;

// The request of `start_recording` (camelCase JSON keys); `profile` and `model` are required.
struct StartRequest {
  std::string profile;
  std::string model;
  std::string quality = "balanced";
  std::uint32_t max_duration_s = kDefaultMaxDurationS;
  std::optional<std::string> recording_type;
  bool llm_enabled = false;
  std::string llm_mode = "clean";
  std::optional<std::vector<std::string>> languages;
  std::optional<std::string> translate_target_language;
  std::optional<std::string> trigger_mode;  // "hands-free" or "hold"
  bool onboarding_active = false;
  bool include_call_audio = false;
  std::optional<std::string> call_app_bundle_id;
  std::optional<std::uint32_t> call_app_process_id;
  std::optional<std::string> input_device;  // the user's chosen input, if any

  bool is_push_to_talk() const;
};

// Bad input gets a clear text naming the key.
[[nodiscard]] std::expected<StartRequest, RecordingError> parse_start_request(const core::Json& args);

// What the microphone step is asked to start.
struct MicrophonePlan {
  std::optional<std::string> requested_device;
  std::optional<std::string> requested_device_uid;
  RecordingAudioPipeline pipeline = RecordingAudioPipeline::Other;
  // The hand-off record the capture and the recording audio task both write.
  std::shared_ptr<audio::capture::AudioCaptureHandoffTelemetry> telemetry;
  std::optional<std::string> recording_type;
  std::optional<std::string> trigger_mode;
  core::Clock::time_point started_at{};
};

// The subsystems the start calls that live elsewhere (permissions, meeting runtime, accounts, capture,
// overlays, decoders, focus detection, the local language model, the regional upload, the assistant,
// the dictionary). Every default does nothing and succeeds, except the microphone, which a platform
// must provide; the regional upload and the preview decoder, which report that they are unavailable
// (the recording then stays local, without live preview); and the dictionary, which has no entries.
class StartServices {
 public:
  virtual ~StartServices() = default;

  // Marks the end of a stretch of the start (timing logs and benchmarks).
  virtual void note_start_stage(std::string_view /*label*/) {}

  virtual std::string microphone_permission_status() { return "granted"; }
  virtual bool running_in_app_bundle() { return false; }
  virtual void nudge_microphone_access(std::string_view /*status*/) {}
  virtual void preempt_background_llm() {}
  virtual std::optional<std::string> meeting_blocks_capture() { return std::nullopt; }
  virtual void hide_prestart_overlays(bool keep_assistant_panel) {
    if (auto* windows = overlay_windows()) recording::hide_prestart_overlays(*windows, keep_assistant_panel);
  }
  // Stops the previous recording's prefill task (its snapshot and the standby prefill are cleared by
  // the start itself).
  virtual void stop_llm_prefill_task() {}
  // Closes the Agent panel and its conversation.
  virtual void close_agent_panel(AppState& state, std::string_view reason) {
    force_close_agent_conversation(state, reason);
  }

  // Opens the recording session under the account's guard; "ACCOUNT_SWITCHING" during a switch.
  [[nodiscard]] virtual std::expected<std::uint64_t, RecordingError> open_recording_session(AppState& state) {
    return state.begin_recording_session();
  }

  [[nodiscard]] virtual std::expected<void, RecordingError> register_escape_key() { return {}; }
  [[nodiscard]] virtual std::expected<void, RecordingError> unregister_escape_key() { return {}; }
  virtual void abort_cloud_upload(std::uint64_t /*session_id*/) {}
  virtual void clear_prepared_finalize_context() {}

  // Starts the microphone sending mono chunks into `sender`; returns the capture's sample rate.
  [[nodiscard]] virtual std::expected<std::uint32_t, RecordingError> start_microphone(
      const MicrophonePlan& plan, audio::capture::ChunkSender sender) = 0;
  virtual void stop_microphone() = 0;

  [[nodiscard]] virtual std::expected<void, RecordingError> prime_overlays() { return {}; }
  virtual void hide_overlays() {
    if (auto* windows = overlay_windows()) {
      // Best effort on the way out of a failed start: the recorder window is hidden again by the next one.
      static_cast<void>(windows->hide_floating_recorder());
      windows->hide_notch();
    }
  }
  [[nodiscard]] virtual std::expected<void, RecordingError> start_decoders(std::uint64_t /*session_id*/) {
    return {};
  }
  virtual void stop_decoders() {}
  virtual AudioFeedSink audio_feed_sink() { return {}; }

  virtual std::optional<AppContextRecord> detect_frontmost_app() { return std::nullopt; }
  virtual void warm_llm_route() {}
  virtual void prepare_prefill_style() {}
  virtual void prepare_prefill_emphasis() {}
  // Prefill or standby promotion, state task, streaming preview, wake detection.
  virtual void start_background_work(std::uint64_t /*session_id*/) {}

  // --- route and account session
  // One of "inactive", "signed_out", "opening", "claim_required", "claiming", "locked", "ready",
  // "erasing"; the three in between accounts refuse a start.
  virtual std::string account_data_state() { return "inactive"; }
  virtual accounts::session::SessionGuard capture_session_guard() {
    return accounts::session::SessionGuard::capture();
  }
  // Opens the account's history store and vault for the guard and creates the recording's dictation
  // work: the store's or the work's error text, "ACCOUNT_SWITCHING" once the guard's vault is gone.
  // A null work means the account layer keeps none.
  [[nodiscard]] virtual std::expected<std::shared_ptr<accounts::session::Work>, RecordingError>
  create_dictation_work(const accounts::session::SessionGuard& /*guard*/) {
    return std::shared_ptr<accounts::session::Work>{};
  }
  virtual RegionalRouteFlags regional_route_flags() { return RegionalRouteFlags::from_environment(); }
  virtual std::optional<CleanDuringRecordingEngineConfig> clean_during_recording_engine_config() {
    return std::nullopt;
  }
  // The on-device model a full-cloud dictation falls back to when the cloud cannot start.
  virtual std::optional<std::string> cloud_start_local_fallback_model_id(
      std::string_view /*model*/, const std::vector<std::string>& /*languages*/) {
    return std::nullopt;
  }
  // Opens the regional cloud upload of the session's audio: true when it started, false when the stop
  // already owns the session, an error text when it could not start. The route only says the cloud
  // is wanted; the upload itself must still refuse while the user's cloud switch is off.
  [[nodiscard]] virtual std::expected<bool, RecordingError> begin_cloud_asr_upload(
      std::uint64_t /*session_id*/) {
    return core::fail(RecordingErrorKind::Engine, "regional upload unavailable");
  }
  // Warms the local language model for the recording on its own task.
  virtual void spawn_recording_llm_prewarm(std::string_view /*reason*/) {}
  // Tells the light clean-up that the session languages changed (its error ends the start), then lets
  // it schedule its work.
  [[nodiscard]] virtual std::expected<void, RecordingError> light_cleanup_languages_changed(
      const std::vector<std::string>& /*languages*/) {
    return {};
  }
  virtual void schedule_light_cleanup() {}
  // Warms the phoneme engine of one language ("" for the primary engine); runs on the blocking pool.
  virtual void prewarm_g2p(std::string_view /*language*/) {}

  // --- preconditions
  // Closes the edit-observation windows a new recording supersedes.
  virtual void close_superseded_edit_windows() {}
  // Records the frontmost application, to which the stop returns the focus.
  virtual void capture_source_app_for_focus_restore(std::string_view /*reason*/) {}

  // Refreshes the accessibility cache ahead of its use by the recording; returns at once.
  virtual void warm_accessibility_cache() {}

  // --- assistant
  // Clears the assistant's per-recording delivery marks of the previous recording.
  virtual void clear_assistant_delivery_marks() {}
  // Takes the assistant's reference snapshot of the focused application into the assistant session
  // (under `kAssistantReferenceKey`).
  virtual void capture_assistant_reference_snapshot(AppState& /*state*/, bool /*assistant_capture*/) {}
  // Marks the recording as an assistant capture in the assistant's per-recording context.
  virtual void mark_assistant_capture() {}
  // The bundle id of the frontmost application as last seen, for the assistant's quality event.
  virtual std::optional<std::string> frontmost_bundle_id() { return std::nullopt; }

  // --- capture preparation
  // The program's version text, sent with the regional prompt context.
  virtual std::string app_version() { return ""; }
  // The dictionary entries (the user's dictionary and the enabled profession vocabularies) of the
  // languages; runs beside the start on the blocking pool.
  virtual core::Json read_dictionary_entries(const std::vector<std::string>& /*languages*/) {
    return core::Json::array();
  }
  // The regional finalize context prepared from the dictionary entries (smart inserts added).
  virtual core::Json prepare_finalize_context(const core::Json& entries) {
    return core::Json{{"dictionary_entries", entries}};
  }
  // Opens the regional upload with the prompt context of the recording; by default the context is
  // not used and `begin_cloud_asr_upload` decides.
  [[nodiscard]] virtual std::expected<bool, RecordingError> begin_cloud_asr_upload_with_context(
      std::uint64_t session_id, const RegionalPromptContext& /*context*/) {
    return begin_cloud_asr_upload(session_id);
  }
  // Whether the model needs live capture of the primary decoder.
  virtual bool primary_live_capture_required_for_model(std::string_view /*model*/) { return false; }
  // All the capture preparation decided (route, primary model, wishes for the preview decoder,
  // dictionary entries), before the microphone starts; the decoder steps read it.
  virtual void capture_prepared(const CapturePreparation& /*preparation*/) {}

  // Starts the preview decoder for the wishes of the preparation, its languages the session's (with
  // "en" added for wake detection, see `preview_language_allowlist`): true when it runs, false when
  // it is unavailable (logged); only a decoder that exists but fails to start is an error.
  [[nodiscard]] virtual std::expected<bool, RecordingError> start_preview_decoder(
      const CapturePreparation& /*preparation*/) {
    return false;
  }

  // --- overlays
  // The windows of the recording's display; none on a desktop without them.
  virtual StartOverlayWindows* overlay_windows() { return nullptr; }
};

// --- checkpoints

enum class StartCheckpointAbort { SessionInvalidated, ToggleStartCancelSignal };

inline constexpr std::string_view kStartCheckpoints[] = {
    "after recording session opened",
    "before activating microphone",
    "before starting microphone capture",
    "after activating microphone",
    "after preview initialization",
    "after primary decoder warmup",
    "before readiness broadcast",
    "after app context detection",
    "after LLM route warmup",
    "after prefill style detection",
    "after prefill emphasis detection",
    "before initialization finished",
};

// Side-effect free apart from consuming the toggle start-aborted signal for a push-to-talk start.
std::optional<StartCheckpointAbort> start_checkpoint_abort_for_state(const AppState& state,
                                                                     std::uint64_t session_id,
                                                                     bool consume_toggle_signal);
void handle_start_checkpoint_abort(const platform::AppHandle& app, AppState& state, StartServices& services,
                                   std::uint64_t session_id, std::string_view checkpoint,
                                   StartCheckpointAbort reason);
bool abort_start_if_needed(const platform::AppHandle& app, AppState& state, StartServices& services,
                           std::uint64_t session_id, std::string_view checkpoint, bool consume_toggle_signal);

// --- the start

struct StartEnvironment {
  platform::AppHandle app;
  std::shared_ptr<AppState> state;
  std::shared_ptr<StartServices> services;
  core::Runtime* runtime = nullptr;
};

// Success, or the error text; a start that a checkpoint ends is a success.
[[nodiscard]] std::expected<void, RecordingError> start_recording(const StartEnvironment& env,
                                                                  const StartRequest& request);

}  // namespace tivro::commands::recording
