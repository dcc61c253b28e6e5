#include "app/commands/recording/start.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/base/hotkey_guards.h"
#include "app/commands/recording/assistant_capture_quality.h"
#include "app/commands/recording/backlog_watchdog.h"
#include "app/commands/recording/g2p_warmup.h"
#include "app/commands/recording/regional_session_context.h"
#include "app/commands/recording/start/policy.h"
#include "app/commands/recording/start/settings.h"
#include "app/commands/recording/stop/language_mode.h"
#include "app/toggle_hotkey.h"
#include "core/ascii.h"
#include "core/expected.h"
#include "core/log.h"

namespace tivro::commands::recording {
namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::start");

// A recording buffer this large is freed at start rather than kept for reuse.
constexpr std::size_t kFreeBufferAtSamples = 1'048'576;

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
constexpr const char* kAccountSwitching = "ACCOUNT_SWITCHING";

void release_free_memory_to_system() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

std::unexpected<RecordingError> invalid(std::string message) {
  return core::fail(RecordingErrorKind::InvalidRequest, std::move(message));
}

template <class T>
std::expected<void, RecordingError> write_cell(const LockCell<T>& cell, T value) {
  auto g = cell.lock();
  if (g.poisoned()) return core::fail(RecordingErrorKind::Internal, kPoisoned);
  *g = std::move(value);
  return {};
}

std::expected<std::optional<std::string>, RecordingError> opt_text(const core::Json& args, const char* key) {
  if (!args.contains(key) || args[key].is_null()) return std::nullopt;
  if (!args[key].is_string())
    return invalid(std::string("invalid start request: '") + key + "' must be text");
  return args[key].get<std::string>();
}

std::expected<std::optional<bool>, RecordingError> opt_bool(const core::Json& args, const char* key) {
  if (!args.contains(key) || args[key].is_null()) return std::nullopt;
  if (!args[key].is_boolean())
    return invalid(std::string("invalid start request: '") + key + "' must be true or false");
  return args[key].get<bool>();
}

std::expected<std::optional<std::uint32_t>, RecordingError> opt_u32(const core::Json& args, const char* key) {
  if (!args.contains(key) || args[key].is_null()) return std::nullopt;
  const auto& v = args[key];
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFF'FFFFull)
    return invalid(std::string("invalid start request: '") + key + "' must be an unsigned 32-bit number");
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// What the start has opened so far, so a failure or an abort can undo exactly that.
struct StartProgress {
  std::uint64_t session_id = 0;
  bool session_guard_armed = false;
  bool recording_broadcast = false;
  bool escape_registered = false;
  bool microphone_started = false;
  bool overlays_primed = false;
  bool decoders_started = false;
  std::shared_ptr<std::stop_source> audio_task_stop;
  audio::capture::ChunkSender audio_channel;
};

// Takes the registered audio task out of the state only when it is still this start's own.
// Its channel is closed too: nothing of an undone start is kept, so the task ends without a drain.
void retire_audio_task(audio::CaptureCells& capture, const std::shared_ptr<std::stop_source>& mine,
                       const audio::capture::ChunkSender& channel) {
  if (!mine) return;
  mine->request_stop();
  if (channel) channel->close();
  auto slot = capture.recording_audio_task.lock();
  if (!slot.poisoned() && *slot && (*slot)->stop == mine) slot->reset();
}

// Undoes what the start opened. `after_checkpoint` means the checkpoint clean-up already published
// idle, reset the tray and the hotkey toggle and unregistered Escape.
void roll_back_start(const StartEnvironment& env, StartProgress& progress, bool after_checkpoint) {
  auto& state = *env.state;
  auto& services = *env.services;
  retire_audio_task(state.capture, progress.audio_task_stop, progress.audio_channel);
  if (progress.microphone_started) services.stop_microphone();
  if (progress.decoders_started) services.stop_decoders();
  if (progress.overlays_primed) services.hide_overlays();
  if (!after_checkpoint) {
    if (progress.escape_registered) {
      if (auto r = services.unregister_escape_key(); !r)
        logger()->warn("Failed to unregister Escape key after failed start: {}", r.error().message);
    }
    if (progress.session_id != 0) {
      services.abort_cloud_upload(progress.session_id);
      services.clear_prepared_finalize_context();
    }
    state.capture.capture_handoff_telemetry.set(nullptr);
    state.capture.recording_started_at.set(std::nullopt);
    state.capture.current_recording_audio_pipeline.set(std::nullopt);
    if (progress.recording_broadcast) {
      // The optimistic broadcast said recording; without this the hotkeys would ignore later starts.
      if (auto runtime = clone_mutex_value(state.hotkey.toggle_hotkey_manager))
        runtime->sync_with_external_state(false);
      if (auto r = sync_unified_hotkey_toggle(state, false, "failed start cleanup"); !r)
        logger()->warn("Failed to sync unified hotkey toggle after failed start: {}", r.error().message);
      broadcast_recording_state(env.app, state, make_recording_state(false, false, 0, state));
      update_tray_icon(env.app, false);
    }
  }
  if (progress.session_guard_armed && state.reset_recording_session_if_matches(progress.session_id)) {
    logger()->debug("Recording session {} reset during start cleanup", progress.session_id);
    // The idle broadcast above still saw the session; the pages must not be left believing a dictation
    // holds the capture.
    if (progress.recording_broadcast) state.emit_capture_contention_changed();
  }
  // Once the session is no longer active nothing more is stored for it; drop what already was.
  if (progress.session_id != 0 && state.session.recording_session_id->load() != progress.session_id)
    forget_prepared_finalize_context(state.session, progress.session_id);
  state.capture.onboarding_recording_active->store(false);
}

}  // namespace

bool StartRequest::is_push_to_talk() const {
  return recording_type && core::ascii_iequals(*recording_type, "push-to-talk");
}

std::expected<StartRequest, RecordingError> parse_start_request(const core::Json& args) {
  if (!args.is_object()) return invalid("invalid start request: expected an object");
  StartRequest r;
  auto profile = TIVRO_TRY(opt_text(args, "profile"));
  auto model = TIVRO_TRY(opt_text(args, "model"));
  if (!profile) return invalid("invalid start request: 'profile' is required");
  if (!model) return invalid("invalid start request: 'model' is required");
  r.profile = *profile;
  r.model = *model;
  auto quality = TIVRO_TRY(opt_text(args, "quality"));
  if (quality) r.quality = *quality;
  auto max_duration = TIVRO_TRY(opt_u32(args, "maxDurationS"));
  if (max_duration) r.max_duration_s = *max_duration;
  auto recording_type = TIVRO_TRY(opt_text(args, "recordingType"));
  r.recording_type = recording_type;
  auto llm_enabled = TIVRO_TRY(opt_bool(args, "llmEnabled"));
  r.llm_enabled = llm_enabled.value_or(false);
  auto llm_mode = TIVRO_TRY(opt_text(args, "llmMode"));
  if (llm_mode) r.llm_mode = *llm_mode;
  if (args.contains("languages") && !args["languages"].is_null()) {
    const auto& langs = args["languages"];
    if (!langs.is_array()) return invalid("invalid start request: 'languages' must be a list");
    std::vector<std::string> out;
    for (const auto& l : langs) {
      if (!l.is_string()) return invalid("invalid start request: 'languages' must hold language tags");
      out.push_back(l.get<std::string>());
    }
    r.languages = std::move(out);
  }
  auto translate = TIVRO_TRY(opt_text(args, "translateTargetLanguage"));
  r.translate_target_language = translate;
  auto trigger = TIVRO_TRY(opt_text(args, "triggerMode"));
  if (trigger && *trigger != "hands-free" && *trigger != "hold")
    return invalid("invalid start request: 'triggerMode' must be \"hands-free\" or \"hold\"");
  r.trigger_mode = trigger;
  auto onboarding = TIVRO_TRY(opt_bool(args, "onboardingActive"));
  r.onboarding_active = onboarding.value_or(false);
  auto call_audio = TIVRO_TRY(opt_bool(args, "includeCallAudio"));
  r.include_call_audio = call_audio.value_or(false);
  auto call_bundle = TIVRO_TRY(opt_text(args, "callAppBundleId"));
  r.call_app_bundle_id = call_bundle;
  auto call_pid = TIVRO_TRY(opt_u32(args, "callAppProcessId"));
  r.call_app_process_id = call_pid;
  return r;
}

// --- checkpoints

std::optional<StartCheckpointAbort> start_checkpoint_abort_for_state(const AppState& state,
                                                                     std::uint64_t session_id,
                                                                     bool consume_toggle_signal) {
  if (consume_toggle_signal && state.hotkey.hotkey_flow->TOGGLE_START_ABORTED.exchange(false))
    return StartCheckpointAbort::ToggleStartCancelSignal;
  if (session_id == state.session.recording_session_id->load()) return std::nullopt;
  return StartCheckpointAbort::SessionInvalidated;
}

void handle_start_checkpoint_abort(const platform::AppHandle& app, AppState& state, StartServices& services,
                                   std::uint64_t session_id, std::string_view checkpoint,
                                   StartCheckpointAbort reason) {
  auto log = logger();
  const bool stop_owns = session_id != 0 && session_id == state.session.recording_terminal_session->load();
  log->info("{} session_id={} checkpoint={}",
            reason == StartCheckpointAbort::SessionInvalidated
                ? "Recording start aborted: session invalidated"
                : "Recording start aborted: toggle start cancel signal",
            session_id, checkpoint);
  if (reason == StartCheckpointAbort::ToggleStartCancelSignal &&
      state.reset_recording_session_if_matches(session_id))
    log->info("Retired active recording session after toggle start abort session_id={} checkpoint={}",
              session_id, checkpoint);
  if (stop_owns && reason == StartCheckpointAbort::SessionInvalidated) {
    log->info("Recording stop owns resources from the invalidated start session_id={} checkpoint={}",
              session_id, checkpoint);
    return;
  }
  services.abort_cloud_upload(session_id);
  services.clear_prepared_finalize_context();
  if (auto g = state.capture.capture_handoff_telemetry.lock(); !g.poisoned()) g->reset();
  if (auto g = state.capture.recording_started_at.lock(); !g.poisoned()) g->reset();
  std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime> runtime;
  if (auto g = state.hotkey.toggle_hotkey_manager.lock(); !g.poisoned()) runtime = *g;
  if (runtime) {
    if (auto r = services.unregister_escape_key(); !r)
      log->warn("Failed to unregister Escape key during invalidated start cleanup: {}", r.error().message);
    runtime->sync_with_external_state(false);
  }
  if (auto r = sync_unified_hotkey_toggle(state, false, "start invalidated cleanup"); !r)
    log->warn("Failed to sync unified hotkey toggle during invalidated start cleanup: {}", r.error().message);
  if (auto g = state.capture.current_recording_audio_pipeline.lock(); !g.poisoned()) g->reset();
  bool processing = false;
  if (auto g = state.session.recording_state.lock(); !g.poisoned()) processing = g->is_processing;
  if (!processing)
    broadcast_recording_state(app, state, make_recording_state(false, false, 0, state));
  else
    log->debug(
        "Skipping idle broadcast during invalidated start cleanup because stop/cancel is already processing");
  update_tray_icon(app, false);
}

bool abort_start_if_needed(const platform::AppHandle& app, AppState& state, StartServices& services,
                           std::uint64_t session_id, std::string_view checkpoint,
                           bool consume_toggle_signal) {
  auto reason = start_checkpoint_abort_for_state(state, session_id, consume_toggle_signal);
  if (!reason) return false;
  handle_start_checkpoint_abort(app, state, services, session_id, checkpoint, *reason);
  return true;
}

// --- the start

namespace {

enum class Exit { Continue, Aborted };

class StartRun {
 public:
  StartRun(const StartEnvironment& env, const StartRequest& request)
      : env_(env), req_(request), state_(*env.state), services_(*env.services), log_(logger()) {}

  std::expected<void, RecordingError> run() {
    auto result = run_steps();
    if (!result) {
      log_->warn("[diag] recording start: failed: {}", result.error().message);
      roll_back_start(env_, progress_, false);
      return std::unexpected(result.error());
    }
    if (*result == Exit::Aborted) {
      // When the stop has claimed the session it tears the capture down itself and needs its audio.
      const bool stop_owns = progress_.session_id != 0 &&
                             progress_.session_id == state_.session.recording_terminal_session->load() &&
                             state_.session.recording_session_id->load() != progress_.session_id;
      if (!stop_owns) roll_back_start(env_, progress_, true);
      state_.capture.onboarding_recording_active->store(false);
      return {};
    }
    return {};
  }

 private:
  bool checkpoint(std::string_view label) {
    services_.note_start_stage(label);
    return abort_start_if_needed(env_.app, state_, services_, progress_.session_id, label,
                                 req_.is_push_to_talk());
  }

  std::expected<Exit, RecordingError> run_steps() {
    const auto started = state_.clock().now();

    // Preconditions.
    auto status = services_.microphone_permission_status();
    if (auto refusal = microphone_start_refusal(status, services_.running_in_app_bundle())) {
      services_.nudge_microphone_access(status);
      return core::fail(RecordingErrorKind::Capture, *refusal);
    }
    services_.preempt_background_llm();
    if (auto veto = services_.meeting_blocks_capture()) return core::fail(RecordingErrorKind::Busy, *veto);
    log_->info("⏱️ start: hotkey received");
    services_.close_superseded_edit_windows();
    if (auto activity = state_.asr.asr_activity.lock(); !activity.poisoned())
      activity->last_activity = started;
    state_.capture.onboarding_recording_active->store(req_.onboarding_active);
    services_.capture_source_app_for_focus_restore("recording-start");
    reconcile_session_override();
    clear_previous_recording();
    auto pending_kind = state_.peek_pending_recording_kind();
    const bool refine = pending_kind == RecordingKind::AgentRefine;
    if (refine) log_->info("[diag] recording start: keeping assistant panel open (agent refine)");
    services_.hide_prestart_overlays(refine);
    if (pending_kind != RecordingKind::AgentNew && !refine && agent_conversation_exists(state_)) {
      log_->info(
          "[diag] recording start: dictation hotkey over a live Agent panel — discarding panel, notch "
          "resumes");
      services_.close_agent_panel(state_, "dictation_hotkey_discard");
    }
    assistant_panel_visible_ = state_.hotkey.agent_panel_visible->load();
    services_.clear_assistant_delivery_marks();

    // Settings.
    TIVRO_TRY_VOID(apply_settings());

    // Route and session.
    auto session_id = TIVRO_TRY(open_route_and_session());
    if (checkpoint("after recording session opened")) return Exit::Aborted;
    begin_assistant_session(session_id);

    // Capture preparation.
    log_->info("🔍 Context detection: auto_enabled={}, llm_enabled={}",
               clone_mutex_value(state_.llm.auto_mode_enabled), req_.llm_enabled);
    register_escape_cancel();
    TIVRO_TRY_VOID(sync_unified_hotkey_toggle(state_, true, "priming ESC detection during start_recording"));
    log_->info("Starting recording with profile: {}, model: {}, max_duration: {}s, type: {}", req_.profile,
               req_.model, req_.max_duration_s, req_.recording_type.value_or("None"));
    prep_.session_id = session_id;
    prep_.max_duration_s = req_.max_duration_s;
    {
      auto buffer = state_.capture.recording_samples.lock();
      if (buffer.poisoned()) return core::fail(RecordingErrorKind::Internal, kPoisoned);
      prep_.emptied_buffer_capacity = buffer->capacity();
      if (buffer->capacity() >= kFreeBufferAtSamples)
        std::vector<float>().swap(*buffer);
      else
        buffer->clear();
    }
    TIVRO_TRY_VOID(write_cell(state_.capture.recording_paused, false));
    prep_.requested_device = clone_mutex_value(state_.capture.selected_audio_input);
    prep_.requested_device_uid = clone_mutex_value(state_.capture.selected_audio_input_uid);
    state_.dictation.preview_active->store(false);
    prep_.wishes = capture_wishes(
        CaptureWishInputs{req_.recording_type, state_.asr.live_preview_enabled->load(),
                          state_.assistant.assistant_enabled->load(), internal_draft_, prefill_allowed_,
                          route_.warmup.local_preview_prefill, route_hint_ == kRouteFullCloud});
    switches_.primary->store(false);
    switches_.preview->store(false);
    TIVRO_TRY_VOID(write_cell(state_.capture.recording_started_at, std::optional(started)));
    state_.dictation.capture_startup_cancel->store(false);
    auto pipeline = resolve_recording_audio_pipeline(req_.recording_type, req_.trigger_mode);
    const bool sounds_on = state_.capture.native_cues_enabled->load();
    if (should_apply_backend_startup_mask(sounds_on, req_.recording_type))
      start_cue_deadline_ = started + kStartCueMask;
    else if (sounds_on)
      log_->info("Skipping backend start-cue masking for low-latency recording mode recording_type={}",
                 req_.recording_type.value_or("None"));
    prep_.start_cue_masked = start_cue_deadline_.has_value();
    MicrophonePlan plan{prep_.requested_device,
                        prep_.requested_device_uid,
                        pipeline,
                        std::make_shared<audio::capture::AudioCaptureHandoffTelemetry>(),
                        req_.recording_type,
                        req_.trigger_mode,
                        started};
    TIVRO_TRY_VOID(write_cell(state_.capture.capture_handoff_telemetry, plan.telemetry));
    begin_cloud_upload_if_routed(session_id);
    choose_final_route_and_model();
    services_.capture_prepared(prep_);

    // Microphone.
    if (checkpoint("before activating microphone")) return Exit::Aborted;
    if (checkpoint("before starting microphone capture")) return Exit::Aborted;
    auto channel = std::make_shared<audio::capture::ChunkChannel>();
    auto stop = std::make_shared<std::stop_source>();
    auto counters = std::make_shared<AudioTaskCounters>();
    // The capture's rate is only known once it runs; chunks wait in the channel until the task starts.
    auto mic = services_.start_microphone(plan, channel);
    if (!mic) return std::unexpected(mic.error());
    progress_.microphone_started = true;
    if (*mic == 0) return core::fail(RecordingErrorKind::Capture, "Audio capture not initialized");
    register_audio_task(session_id, channel, stop, counters, *mic, plan.telemetry);
    if (auto reason = start_checkpoint_abort_for_state(state_, session_id, req_.is_push_to_talk())) {
      services_.note_start_stage("after activating microphone");
      handle_start_checkpoint_abort(env_.app, state_, services_, session_id, "after activating microphone",
                                    *reason);
      return Exit::Aborted;
    }
    TIVRO_TRY_VOID(write_cell(state_.capture.current_recording_audio_pipeline, std::optional(pipeline)));
    log_->info("[diag] recording start: audio pipeline {}", recording_audio_pipeline_name(pipeline));
    if (checkpoint("after activating microphone")) return Exit::Aborted;
    spawn_capture_handoff_backlog_watchdog(*env_.runtime, session_id, plan.telemetry, stop->get_token(),
                                           backlog_limits(req_.max_duration_s, *mic),
                                           [services = env_.services] { services->stop_microphone(); });
    // The large buffer freed above goes back to the system now, off the path to the microphone.
    if (prep_.emptied_buffer_capacity >= kFreeBufferAtSamples) release_free_memory_to_system();
    update_tray_icon(env_.app, true);
    state_.asr.live_preview_text.set(std::nullopt);
    state_.asr.live_preview_pending_text.set(std::nullopt);
    state_.asr.live_preview_language.set(std::nullopt);
    services_.warm_accessibility_cache();

    // Overlays and decoders.
    if (auto* windows = services_.overlay_windows())
      show_recording_overlay(
          *windows, RecordingOverlayInputs{onboarding_internal_draft_, route_ctx_.professional_note_requested,
                                           assistant_panel_visible_});
    TIVRO_TRY_VOID(services_.prime_overlays());
    progress_.overlays_primed = true;
    const bool preview_active = TIVRO_TRY(start_preview());
    if (checkpoint("after preview initialization")) return Exit::Aborted;
    TIVRO_TRY_VOID(services_.start_decoders(session_id));
    progress_.decoders_started = true;
    state_.dictation.preview_active->store(preview_active);
    // Audio held in the pre-rolls reaches the decoders ahead of the next chunk.
    const auto feeds = decoder_feed_targets(prep_.route, preview_active, prep_.primary.live_capture_required);
    switches_.primary->store(feeds.primary);
    switches_.preview->store(feeds.preview);
    if (checkpoint("after primary decoder warmup")) return Exit::Aborted;

    // Readiness and context.
    if (checkpoint("before readiness broadcast")) return Exit::Aborted;
    log_->info("⏱️ start: broadcasting initial recording state (capture-ready)");
    broadcast_recording_state(env_.app, state_, make_recording_state(true, false, 0, state_));
    auto context = services_.detect_frontmost_app();
    if (checkpoint("after app context detection")) return Exit::Aborted;

    // Language model.
    services_.warm_llm_route();
    if (checkpoint("after LLM route warmup")) return Exit::Aborted;
    services_.prepare_prefill_style();
    if (checkpoint("after prefill style detection")) return Exit::Aborted;
    services_.prepare_prefill_emphasis();
    if (checkpoint("after prefill emphasis detection")) return Exit::Aborted;

    // End of the start.
    if (checkpoint("before initialization finished")) return Exit::Aborted;
    // The recording's context and the detected one are the same from here on (or both none).
    state_.session.recording_app_context.set(context);
    TIVRO_TRY_VOID(write_cell(state_.session.detected_app_context, context));
    broadcast_recording_state(env_.app, state_, make_recording_state(true, false, 0, state_));
    services_.start_background_work(session_id);
    progress_.session_guard_armed = false;
    log_->info("⏱️ start: initialization finished");
    return Exit::Continue;
  }

  // Chooses the route, binds the recording to the account session, announces the recording and opens
  // the recording session. Before the session opens a failure leaves the account untouched.
  std::expected<std::uint64_t, RecordingError> open_route_and_session() {
    const auto model = req_.model;
    const auto mode = clone_mutex_value(state_.llm.current_llm_mode);
    const bool llm_enabled = clone_mutex_value(state_.llm.current_llm_enabled);
    const auto languages = clone_mutex_value(state_.asr.selected_languages);
    const auto ctx = current_start_cloud_acceleration_route_context(
        state_, model, req_.recording_type, llm_enabled, mode, assistant_allowed_,
        services_.clean_during_recording_engine_config(), services_.regional_route_flags());
    route_ctx_ = ctx;
    route_hint_ = start_cloud_acceleration_route_hint(ctx);
    const bool full_cloud = route_hint_ == kRouteFullCloud;
    std::optional<std::string> local_fallback;
    if (full_cloud) local_fallback = services_.cloud_start_local_fallback_model_id(model, languages);
    const bool force_cloud_llm = route_hint_ != kRouteLocal && ctx.assistant_requested;
    force_cloud_llm_ = force_cloud_llm;
    const bool note_write_busy = state_.llm.local_note_work->load() > 0;
    note_write_busy_ = note_write_busy;
    local_fallback_ = local_fallback;
    route_ = start_transcription_route_decision(ctx.platform, route_hint_, true, force_cloud_llm,
                                                local_fallback.has_value());
    const bool internal_draft =
        state_.dictation.internal_draft_armed->load() && state_.dictation.internal_draft->load();
    internal_draft_ = internal_draft;
    if (internal_draft || note_write_busy) {
      route_.warmup.local_prewarm_now = false;
      route_.warmup.local_preview_prefill = false;
    }
    log_->info("[diag] recording start: route_hint={} full_cloud={} force_cloud_llm={} local_fallback={}",
               route_hint_, full_cloud, force_cloud_llm, local_fallback.value_or("None"));

    // A switch of account in progress: the recording would belong to neither account.
    const auto account = services_.account_data_state();
    if (account == "opening" || account == "claim_required" || account == "claiming")
      return core::fail(RecordingErrorKind::AccountSwitching, kAccountSwitching);
    auto guard = services_.capture_session_guard();
    auto work = TIVRO_TRY(services_.create_dictation_work(guard));

    log_->info("⏱️ start: broadcasting initial recording state (optimistic)");
    broadcast_recording_state(env_.app, state_, make_recording_state(true, false, 0, state_));
    progress_.recording_broadcast = true;

    if (llm_session_needs(llm_enabled, mode, clone_mutex_value(state_.llm.auto_mode_enabled))) {
      if (route_.warmup.local_prewarm_now)
        services_.spawn_recording_llm_prewarm("recording_start_warmup");
      else
        log_->info(
            "Deferring local LLM prewarm for selected route route_hint={} platform={} force_cloud_llm={}",
            route_hint_, ctx.platform, force_cloud_llm);
    }
    state_.set_session_language_hint(std::nullopt);

    auto session_id = TIVRO_TRY(services_.open_recording_session(state_));
    progress_.session_id = session_id;
    progress_.session_guard_armed = true;
    // The session counts only once it is bound to the account generation the start began in; a
    // switch that happened meanwhile takes the session back.
    const auto bound = guard.publish([&] {
      state_.session.dictation_works.set_recording(work);
      state_.session.recording_session_guard.set(guard);
      return true;
    });
    if (!bound) return core::fail(RecordingErrorKind::AccountSwitching, kAccountSwitching);

    state_.set_recording_cloud_asr_upload_expected(session_id, full_cloud);
    if (internal_draft) {
      state_.dictation.internal_draft_session->store(session_id);
      state_.dictation.internal_draft_armed->store(false);
    }
    state_.set_recording_local_fallback(session_id, full_cloud ? local_fallback : std::nullopt);
    state_.dictation.asr_prompt_biasing.set(std::nullopt);
    return session_id;
  }

  // A full-cloud route streams the audio to the regional service from the first sample. The upload
  // keeps its own gate on the user's cloud switch; a refused or failed upload leaves the recording
  // local, with the session's local fallback in place.
  void begin_cloud_upload_if_routed(std::uint64_t session_id) {
    log_->info(
        "regional_dictation.start_route_hint route_hint={} delayed_long_cloud_asr_upload_permitted=false "
        "cloud_acceleration_enabled={} normal_dictation_recording={} local_asr_family={} route_override={} "
        "benchmark_tag={} cleanup_requested={} assistant_requested={} force_cloud_llm={} "
        "cloud_asr_in_cooldown={} cloud_cleanup_in_cooldown={} route_policy_version={}",
        route_hint_, route_ctx_.cloud_acceleration_enabled, route_ctx_.normal_dictation_recording,
        route_ctx_.local_asr_family, static_cast<int>(route_ctx_.route_override),
        feature_flags::cloud_benchmark_tag().value_or("None"), route_ctx_.cleanup_requested,
        route_ctx_.assistant_requested, force_cloud_llm_, route_ctx_.cloud_asr_in_cooldown,
        route_ctx_.cloud_cleanup_in_cooldown, kRoutePolicyVersion);
    const auto languages = clone_mutex_value(state_.asr.selected_languages);
    prep_.cloud_transcription_at_start = route_.cloud_transcription_at_start;
    prep_.dictionary_languages =
        resolve_dictionary_languages(req_.profile, normalize_lang_tag(req_.profile), languages);
    if (route_.cloud_transcription_at_start)
      prep_.dictionary_entries = spawn_dictionary_entries_read(
          *env_.runtime, [services = env_.services, languages = prep_.dictionary_languages] {
            return services->read_dictionary_entries(languages);
          });
    prep_.start_cue_mark = start_cue_mark(state_.capture.native_cues_enabled->load(), req_.recording_type);
    (void)write_cell(state_.dictation.recording_start_cue_mark, std::optional(prep_.start_cue_mark));
    auto prompt_context = build_start_regional_prompt_context(
        languages, services_.app_version(), clone_mutex_value(state_.llm.current_llm_mode),
        req_.recording_type, prep_.dictionary_entries, prep_.start_cue_mark);
    if (route_ctx_.cloud_asr_in_cooldown)
      log_->info("Regional cloud ASR upload skipped while ASR cooldown is active");
    if (route_ctx_.cloud_cleanup_in_cooldown)
      log_->info("Regional cloud ASR upload skipped while cleanup cooldown is active");
    if (!route_.cloud_transcription_at_start) return;
    bool started = false;
    if (auto upload = services_.begin_cloud_asr_upload_with_context(session_id, prompt_context); !upload)
      log_->warn("Regional cloud ASR upload session was not started reason={}", upload.error().message);
    else if (!*upload)
      log_->info(
          "Regional cloud ASR upload skipped because recording stop already owns the session session_id={}",
          session_id);
    else
      started = true;
    state_.set_recording_cloud_asr_upload_expected(session_id, started || route_hint_ == kRouteFullCloud);
    prep_.upload_started = started;
    // The finalize step of the cloud session needs the entries; they are prepared beside the start.
    prep_.finalize_context_task = std::make_shared<core::Task<void>>(spawn_prepare_finalize_context_task(
        *env_.runtime, env_.state, prep_.dictionary_entries,
        [services = env_.services](const core::Json& entries) {
          return services->prepare_finalize_context(entries);
        },
        session_id));
  }

  // The route once the upload was tried, and the model the primary decoder runs: a full-cloud start
  // whose upload did not start records with the on-device fallback.
  void choose_final_route_and_model() {
    prep_.route =
        final_route(route_ctx_.platform, route_hint_, force_cloud_llm_, note_write_busy_, internal_draft_);
    prep_.primary = choose_primary_model(req_.model, route_hint_ == kRouteFullCloud, prep_.upload_started,
                                         local_fallback_);
    prep_.primary.live_capture_required =
        services_.primary_live_capture_required_for_model(prep_.primary.model);
    prep_.preview_language_hint = preview_language_hint_;
    prep_.onboarding_internal_draft = onboarding_internal_draft_;
    log_->info(
        "[diag] recording start: final route local_prewarm_now={} local_preview_prefill={} "
        "local_speech_warmup={} primary_model={} primary_model_differs={} primary_live_capture_required={}",
        prep_.route.local_prewarm_now, prep_.route.local_preview_prefill, prep_.route.local_speech_warmup,
        prep_.primary.model, prep_.primary.differs, prep_.primary.live_capture_required);
  }

  // The preview decoder, when the recording wants live text, wake detection or an early prefill.
  std::expected<bool, RecordingError> start_preview() {
    log_->info("⏱️ start: preview init begin");
    bool active = false;
    const auto& w = prep_.wishes;
    if (w.preview_wanted || w.wake_detection_wanted || w.preview_prefill_wanted) {
      active = TIVRO_TRY(services_.start_preview_decoder(prep_));
      // A preview that started is stopped with the decoders should the start fail.
      if (active) progress_.decoders_started = true;
    } else if (!state_.asr.live_preview_enabled->load()) {
      log_->info("Live preview disabled via preferences; skipping preview task");
    }
    log_->info("⏱️ start: preview init done");
    return active;
  }

  // Escape cancels the recording; a key that cannot be registered leaves the recording without it.
  void register_escape_cancel() {
    log_->info("⏱️ start: esc registration begin");
    if (auto r = services_.register_escape_key(); r) {
      progress_.escape_registered = true;
      log_->info("✓ Escape key registered for canceling recording");
    } else {
      log_->warn("⚠️ Failed to register Escape key for cancel: {}", r.error().message);
    }
    log_->info("⏱️ start: esc registration done");
  }

  // A fresh assistant session for the recording; an assistant capture takes its reference of the
  // focused application now and reports how that went.
  void begin_assistant_session(std::uint64_t session_id) {
    reset_assistant_session(state_.assistant, session_id);
    const auto mode = clone_mutex_value(state_.llm.current_llm_mode);
    const bool assistant_capture = core::ascii_iequals(mode, "assistant") && assistant_allowed_;
    const auto began = state_.clock().now();
    services_.capture_assistant_reference_snapshot(state_, assistant_capture);
    if (assistant_capture) {
      emit_assistant_capture_quality(
          env_.app, state_.assistant,
          std::chrono::duration_cast<std::chrono::milliseconds>(state_.clock().now() - began),
          services_.frontmost_bundle_id());
      services_.mark_assistant_capture();
    }
    preview_language_hint_ =
        preview_language_hint(req_.profile, clone_mutex_value(state_.asr.selected_languages));
    onboarding_internal_draft_ =
        state_.capture.onboarding_recording_active->load() && state_.dictation.internal_draft->load();
  }

  // Nothing of the previous recording's prefill or application context carries over.
  void clear_previous_recording() {
    services_.stop_llm_prefill_task();
    state_.llm.llm_prefill_snapshot.set(std::nullopt);
    std::optional<std::stop_source> standby;
    if (auto g = state_.llm.standby_prefill_cancel.lock(); !g.poisoned())
      standby = std::exchange(*g, std::nullopt);
    if (standby) standby->request_stop();
    if (auto g = state_.llm.standby_prefill_task.lock(); !g.poisoned()) {
      if (*g && (*g)->stop) (*g)->stop->request_stop();
      g->reset();
    }
    // A fresh application context for this recording: a late icon or context of the previous
    // recording carries the old generation and is left alone.
    state_.session.detected_app_context.set(std::nullopt);
    state_.session.recording_app_context.set(std::nullopt);
    auto& generation = *state_.session.recording_context_generation;
    auto current = generation.load();
    while (current != ~std::uint64_t{0} && !generation.compare_exchange_weak(current, current + 1)) {
    }
  }

  void reconcile_session_override() {
    auto requested = core::ascii_lower(req_.llm_mode);
    auto override_mode = clone_mutex_value(state_.llm.session_llm_mode_override);
    if (!override_mode) {
      log_->info("[diag] recording start: no session-llm override to clear (request={})", requested);
      return;
    }
    auto lower = core::ascii_lower(*override_mode);
    if (lower == requested) {
      log_->info("[diag] recording start: keeping session-llm override (override={} matches request={})",
                 lower, requested);
      return;
    }
    log_->info("[diag] recording start: clearing stale session-llm override (override={}, request={})", lower,
               requested);
    state_.llm.session_llm_mode_override.set(std::nullopt);
    state_.llm.session_translate_target_override.set(std::nullopt);
    if (auto defaults = clone_mutex_value(state_.llm.session_llm_defaults)) {
      state_.llm.current_llm_enabled.set(defaults->llm_enabled);
      state_.llm.current_llm_mode.set(defaults->llm_mode);
      state_.llm.auto_mode_enabled.set(defaults->auto_mode_enabled);
      state_.llm.current_translate_target.set(defaults->translate_target);
    }
    state_.llm.session_llm_defaults.set(std::nullopt);
  }

  std::expected<void, RecordingError> apply_settings() {
    TIVRO_TRY_VOID(write_cell(state_.asr.current_profile, req_.profile));
    TIVRO_TRY_VOID(write_cell(state_.asr.current_model, req_.model));
    TIVRO_TRY_VOID(write_cell(state_.asr.current_quality, req_.quality));
    const auto stored = clone_mutex_value(state_.asr.selected_languages);
    const auto languages = resolve_session_languages(req_.languages, req_.profile, stored);
    TIVRO_TRY_VOID(write_cell(state_.asr.selected_languages, languages));
    TIVRO_TRY_VOID(services_.light_cleanup_languages_changed(languages));
    services_.schedule_light_cleanup();
    log_->info("🌐 Recording language selection: profile='{}' selected={}", req_.profile,
               core::to_json_text(core::Json(languages)));
    state_.dictation.multilingual_safety->store(needs_multilingual_safety(req_.profile, languages));
    TIVRO_TRY_VOID(write_cell(state_.capture.current_recording_type, req_.recording_type));
    if (req_.include_call_audio)
      log_->warn("System audio capture is temporarily disabled while restoring stable microphone capture");

    // The phoneme engine is warmed beside the start for the correction after the stop.
    G2pPrewarm prewarm = [services = env_.services](std::string_view language) {
      services->prewarm_g2p(language);
    };
    run_g2p_warmup_off_start_path(*env_.runtime, prewarm);

    // An assistant clean-up needs the Agent really meant: a pending Agent recording or the assistant on.
    std::string mode = core::ascii_lower(req_.llm_mode);
    const auto pending = state_.peek_pending_recording_kind();
    const bool agent_pending =
        (pending == RecordingKind::AgentNew || pending == RecordingKind::AgentRefine) && mode == "assistant";
    assistant_allowed_ = agent_pending || state_.assistant.assistant_enabled->load();
    if (mode == "assistant" && !assistant_allowed_) mode = "clean";
    const bool auto_mode = clone_mutex_value(state_.llm.auto_mode_enabled);
    const auto flags = normalize_llm_session_flags(req_.llm_enabled, mode, auto_mode);
    prefill_allowed_ = flags.enabled && llm_prefill_mode_allowed(flags.mode);
    TIVRO_TRY_VOID(write_cell(state_.llm.current_llm_enabled, flags.enabled));
    TIVRO_TRY_VOID(write_cell(state_.llm.current_llm_mode, flags.mode));
    state_.dictation.translate_to_english->store(false);

    const auto target = normalize_translate_target(req_.translate_target_language);
    if (flags.mode == "translate" || req_.translate_target_language)
      log_->info("Start recording translate target input={}, normalized={}",
                 req_.translate_target_language.value_or("None"), target.value_or("None"));
    if (target) TIVRO_TRY_VOID(write_cell(state_.llm.current_translate_target, target));

    auto warm = g2p_warmup_languages(languages);
    if (!warm.empty()) run_g2p_warmup_off_start_path(*env_.runtime, std::move(warm), prewarm);
    return {};
  }

  void register_audio_task(std::uint64_t session_id, const audio::capture::ChunkSender& channel,
                           const std::shared_ptr<std::stop_source>& stop,
                           const std::shared_ptr<AudioTaskCounters>& counters, std::uint32_t sample_rate,
                           const std::shared_ptr<audio::capture::AudioCaptureHandoffTelemetry>& telemetry) {
    RecordingAudioTaskInputs inputs;
    inputs.state = env_.state;
    inputs.session_id = session_id;
    inputs.sample_rate = sample_rate;
    inputs.microphone = channel;
    inputs.start_completion = completion_.token();
    inputs.cancel = stop->get_token();
    inputs.counters = counters;
    inputs.sink = services_.audio_feed_sink();
    inputs.telemetry = telemetry;
    inputs.switches = switches_;
    inputs.start_cue_deadline = start_cue_deadline_;
    inputs.recording_started_at = clone_mutex_value(state_.capture.recording_started_at);
    auto task = std::make_shared<core::Task<RecordingAudioTaskSummary>>(
        spawn_recording_audio_task(*env_.runtime, std::move(inputs)));
    TaskHandle handle{stop, [task](core::Clock& clock, core::Clock::duration limit) {
                        return task->wait_for(clock, limit).has_value();
                      }};
    progress_.audio_task_stop = stop;
    progress_.audio_channel = channel;
    std::optional<TaskHandle> stale;
    {
      auto slot = state_.capture.recording_audio_task.lock();
      stale = std::exchange(*slot, std::move(handle));
      slot.clear_poison();
    }
    state_.capture.recording_audio_task_cancel.set(*stop);
    if (stale && stale->stop) {
      log_->warn("Replacing a stale recording audio task");
      stale->stop->request_stop();
    }
  }

  const StartEnvironment& env_;
  const StartRequest& req_;
  AppState& state_;
  StartServices& services_;
  std::shared_ptr<spdlog::logger> log_;
  StartProgress progress_;
  DecoderFeedSwitches switches_;
  std::optional<core::Clock::time_point> start_cue_deadline_;
  // Ends when the start returns, whichever way; the audio task's drain waits for that.
  StartCompletion completion_;
  bool assistant_allowed_ = false;
  bool prefill_allowed_ = false;
  bool assistant_panel_visible_ = false;
  bool internal_draft_ = false;
  bool onboarding_internal_draft_ = false;
  bool note_write_busy_ = false;
  std::optional<std::string> local_fallback_;
  std::optional<std::string> preview_language_hint_;
  CapturePreparation prep_;
  std::uint8_t route_hint_ = kRouteLocal;
  StartCloudAccelerationRouteContext route_ctx_;
  bool force_cloud_llm_ = false;
  StartTranscriptionRouteDecision route_;
};

}  // namespace

std::expected<void, RecordingError> start_recording(const StartEnvironment& env,
                                                    const StartRequest& request) {
  return StartRun(env, request).run();
}

}  // namespace tivro::commands::recording
