#include "app/program/dictation_hotkeys.h"

#include "app/base/diagnostics_switches.h"
#include "app/base/language.h"
#include "app/commands/permissions.h"
#include "app/commands/recording/prepared_reply/dictation.h"
#include "app/commands/recording/recording_state.h"
#include "app/pasteboard/focus_inspector.h"
#include "app/pasteboard/reliability.h"
#include "app/service_handler.h"
#include "app/toggle_hotkey.h"
#include "core/log.h"

namespace tivro::program {

namespace {

using commands::recording::RecordingError;
using commands::recording::RecordingErrorKind;
using commands::recording::RecordingState;
namespace surface = commands::recording::command_surface;

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

TIVRO_DEFINE_LOGGER("tivro::commands::recording::hotkeys");

std::string debug_form(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : std::string("None");
}

std::string debug_list(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + list[i] + "\"";
  }
  return out + "]";
}

// Writes `value` into `cell` unless its lock is poisoned (the override is then skipped).
template <class T>
void write_unless_poisoned(const LockCell<T>& cell, T value, std::string_view shown) {
  auto g = cell.lock();
  if (g.poisoned()) return;
  logger()->debug("🔄 Updating {} override: {}", cell.name(), shown);
  *g = std::move(value);
}

// The one stored language when exactly one is stored; none otherwise or when the lock is poisoned.
std::optional<std::string> single_stored_language(const asr::RecognitionCells& cells) {
  auto g = cells.selected_languages.lock();
  if (g.poisoned() || g->size() != 1) return std::nullopt;
  return g->front();
}

template <class T>
std::expected<T, RecordingError> read_or_fail(const LockCell<T>& cell) {
  auto g = cell.lock();
  if (g.poisoned()) return core::fail(RecordingErrorKind::Internal, kPoisoned);
  return *g;
}

std::uint64_t recorded_duration(const RecordingSessionCells& session) {
  auto g = session.recording_state.lock();
  return g.poisoned() ? 0 : g->duration;
}

std::optional<hotkey::RecordingStatus> read_status(const RecordingSessionCells& session) {
  auto g = session.recording_state.lock();
  if (g.poisoned()) return std::nullopt;
  return hotkey::RecordingStatus{g->is_recording, g->is_processing, g->kind};
}

std::optional<capture_jobs::WorkLease> take_active_capture_lease(DictationStartCells& dictation) {
  auto g = dictation.active_capture_lease.lock();
  return std::exchange(*g, std::nullopt);
}

// Takes the reservation out only while it is still `lease`: a start that superseded the stop has
// parked its own, which must stay.
void release_capture_lease_if_still(DictationStartCells& dictation,
                                    const std::optional<capture_jobs::WorkLease>& lease) {
  if (!lease) return;
  std::optional<capture_jobs::WorkLease> released;
  auto g = dictation.active_capture_lease.lock();
  if (*g && **g == *lease) released = std::exchange(*g, std::nullopt);
}

// Gives focus back to the dictation's source application on the UI thread, within its time limit.
std::expected<void, RecordingError> restore_source_focus(AppState& state, core::Clock& clock) {
  if (!state.services.service_handler)
    return core::fail(RecordingErrorKind::Interface, "No source app information available");
  auto restored =
      commands::permissions::restore_focus_to_source_app({state.services.service_handler, &clock, {}});
  if (!restored) return core::fail(RecordingErrorKind::Interface, std::move(restored.error().message));
  return {};
}

}  // namespace

std::optional<std::string> normalize_translate_target(const std::optional<std::string>& target) {
  if (!target) return std::nullopt;
  auto code = language::normalize_language_code(*target);
  if (code.size() < 2 || code.size() > 3) return std::nullopt;
  for (char c : code)
    if (c < 'a' || c > 'z') return std::nullopt;
  return code;
}

std::expected<hk::PreparedStart, RecordingError> apply_toggle_start_overrides(
    AppState& state, const hk::ToggleStartRequest& request) {
  auto log = logger();
  log->info("🔧 Toggle overrides received: profile={}, model={}, quality={}",
            debug_form(request.profile_override), debug_form(request.model_override),
            debug_form(request.quality_override));
  log->info(
      "Toggle start system audio request received requested_include_call_audio={} include_call_audio={} "
      "call_app_bundle_id={}{}",
      request.include_call_audio ? (*request.include_call_audio ? "Some(true)" : "Some(false)") : "None",
      request.include_call_audio.value_or(false), debug_form(request.call_app_bundle_id),
      request.call_app_process_id ? " call_app_process_id=" + std::to_string(*request.call_app_process_id)
                                  : std::string());
  if (request.profile_override)
    write_unless_poisoned(state.asr.current_profile, *request.profile_override, *request.profile_override);
  if (request.model_override)
    write_unless_poisoned(state.asr.current_model, *request.model_override, *request.model_override);
  if (request.languages)
    write_unless_poisoned(state.asr.selected_languages, *request.languages, debug_list(*request.languages));
  // Light clean-up is not part of this build, so a change of languages reschedules nothing.
  if (request.quality_override)
    write_unless_poisoned(state.asr.current_quality, *request.quality_override, *request.quality_override);
  const auto normalized_target = normalize_translate_target(request.translate_target_language);
  if (normalized_target) {
    auto g = state.llm.current_translate_target.lock();
    if (!g.poisoned()) {
      log->debug("🔄 Updating translate target override: {}", *normalized_target);
      *g = normalized_target;
    }
  }
  if (!request.profile_override) {
    if (auto single = single_stored_language(state.asr)) {
      auto g = state.asr.current_profile.lock();
      if (!g.poisoned()) {
        log->info("🌐 No profile override provided; using stored single language '{}'", *single);
        *g = *single;
      }
    }
  }
  if (auto g = state.asr.current_profile.lock(); !g.poisoned())
    log->info("🎛️ Toggle start overrides applied -> current_profile='{}'", *g);

  std::optional<std::string> effective_target = normalized_target;
  if (!effective_target) effective_target = clone_mutex_value(state.llm.current_translate_target);
  if (normalized_target) {
    log->info("Toggle start received translate target override: {} (resolved={})", *normalized_target,
              debug_form(effective_target));
  } else if (effective_target) {
    log->info("Toggle start falling back to stored translate target: {}", debug_form(effective_target));
  }

  hk::PreparedStart prepared;
  {
    auto profile = state.asr.current_profile.lock();
    if (profile.poisoned()) return core::fail(RecordingErrorKind::Internal, kPoisoned);
    if (*profile == "auto") {
      if (auto single = single_stored_language(state.asr)) {
        log->info("🌐 Current profile is auto; promoting stored single language '{}'", *single);
        *profile = *single;
      }
    }
    prepared.profile = *profile;
  }
  prepared.model = TIVRO_TRY(read_or_fail(state.asr.current_model));
  prepared.quality = TIVRO_TRY(read_or_fail(state.asr.current_quality));
  prepared.llm_enabled = clone_mutex_value(state.llm.current_llm_enabled);
  if (request.llm_override) {
    prepared.llm_mode = *request.llm_override;
    log->info("🎯 Toggle start using per-shortcut LLM mode override: {} (session-scoped, not persisted)",
              prepared.llm_mode);
  } else {
    prepared.llm_mode = clone_mutex_value(state.llm.current_llm_mode);
  }
  prepared.translate_target = effective_target;
  return prepared;
}

void broadcast_idle(const platform::AppHandle& app, AppState& state) {
  commands::recording::broadcast_recording_state(
      app, state,
      commands::recording::make_recording_state(false, false, recorded_duration(state.session), state));
}

// --- focus

ProgramFocusSurface::ProgramFocusSurface(std::shared_ptr<AppState> state, platform::AppHandle app,
                                         std::shared_ptr<platform::Workspace> workspace)
    : state_(std::move(state)), app_(std::move(app)), workspace_(std::move(workspace)) {}

std::optional<hk::SourceApp> ProgramFocusSurface::source_app() {
  if (!state_->services.service_handler) return std::nullopt;
  auto info = state_->services.service_handler->get_source_app_info();
  if (!info) return std::nullopt;
  return hk::SourceApp{info->bundle_id, info->pid};
}

std::optional<std::int32_t> ProgramFocusSurface::current_frontmost_pid() {
  if (state_->services.service_handler) return state_->services.service_handler->current_frontmost_pid();
  if (!workspace_) return std::nullopt;
  auto front = workspace_->frontmost_application();
  return front ? std::optional(front->pid) : std::nullopt;
}

std::optional<std::int32_t> ProgramFocusSurface::last_external_frontmost_pid() {
  if (workspace_) {
    auto front = workspace_->frontmost_application();
    if (front && !is_own_bundle_id(front->bundle_id)) return front->pid;
  }
  auto context = clone_mutex_value(state_->session.recording_app_context);
  if (context && !is_own_bundle_id(context->bundle_id)) return context->process_id;
  return std::nullopt;
}

bool ProgramFocusSurface::is_own_bundle_id(std::string_view bundle_id) {
  return pasteboard::focus_inspector::is_app_bundle_id(bundle_id);
}

bool ProgramFocusSurface::focused_snapshot_likely_unavailable(const std::optional<std::string>& bundle_id,
                                                              const std::optional<std::string>& app_name) {
  return pasteboard::focused_snapshot_likely_unavailable(bundle_id, app_name);
}

bool ProgramFocusSurface::main_window_exists() {
  auto host = app_.host();
  return host && host->has_window("main");
}

// The window layer does not report a window's visibility or focus, so the main window never counts as
// the focused target by itself: only an explicit request makes the program its own target.
std::expected<bool, RecordingError> ProgramFocusSurface::main_window_visible() {
  return core::fail(RecordingErrorKind::Interface, "The window layer does not report window visibility");
}

std::expected<bool, RecordingError> ProgramFocusSurface::main_window_focused() {
  return core::fail(RecordingErrorKind::Interface, "The window layer does not report window focus");
}

std::expected<void, RecordingError> ProgramFocusSurface::show_main_window() {
  auto host = app_.host();
  if (!host) return core::fail(RecordingErrorKind::Internal, "application is gone");
  auto shown = host->show_window("main");
  if (!shown) return core::fail(RecordingErrorKind::Interface, std::move(shown.error().message));
  return {};
}

std::expected<void, RecordingError> ProgramFocusSurface::focus_main_window() {
  return core::fail(RecordingErrorKind::Interface, "The window layer cannot focus a window");
}

void capture_source_app_for_focus_restore(AppState& state, pasteboard::PasteState* paste,
                                          std::string_view label) {
  auto handler = state.services.service_handler;
  if (!handler) {
    logger()->warn("No service handler to record the source app ({})", label);
    return;
  }
  if (auto r = handler->capture_frontmost_app_for_focus_restore(); !r)
    logger()->warn("Failed to capture source app for focus restore ({}): {}", label, r.error().message);
  if (!paste) return;
  auto info = handler->get_source_app_info();
  paste->source_application.set(
      info ? std::optional(pasteboard::SourceApplication{info->bundle_id, info->pid}) : std::nullopt);
}

// --- start

StateHotkeyStartServices::StateHotkeyStartServices(std::shared_ptr<AppState> state,
                                                   const surface::SurfaceEnvironment* surface,
                                                   std::shared_ptr<pasteboard::PasteState> paste)
    : state_(std::move(state)), surface_(surface), paste_(std::move(paste)) {}

std::string StateHotkeyStartServices::stored_llm_mode() {
  return clone_mutex_value(state_->llm.current_llm_mode);
}

std::expected<std::any, RecordingError> StateHotkeyStartServices::lock_capture() {
  auto guard = commands::recording::prepared_reply::dictation::lock_capture(surface_->runtime->clock());
  if (!guard) return std::unexpected(guard.error());
  return std::any(std::move(*guard));
}

std::expected<std::any, RecordingError> StateHotkeyStartServices::reserve_capture_job(bool dictation) {
  auto lease = state_->reserve_capture_job(dictation ? capture_jobs::CaptureJobKind::Dictation
                                                     : capture_jobs::CaptureJobKind::Assistant);
  if (!lease) return core::fail(RecordingErrorKind::Busy, std::move(lease.error().message));
  return std::any(std::move(*lease));
}

std::optional<std::string> StateHotkeyStartServices::meeting_blocks_capture() {
  return surface_->start_services ? surface_->start_services->meeting_blocks_capture() : std::nullopt;
}

std::optional<hotkey::RecordingStatus> StateHotkeyStartServices::recording_status() {
  return read_status(state_->session);
}

std::uint64_t StateHotkeyStartServices::current_session_id() {
  return state_->session.recording_session_id->load();
}

void StateHotkeyStartServices::supersede_stop() {
  auto& state = *state_;
  // Any clean-up rewrite of the superseded stop is cancelled.
  if (auto g = state.llm.llm_rewrite_cancel.lock(); !g.poisoned() && *g && (*g)->second)
    (*g)->second->store(true);
  // The session's override ends with it; the defaults captured before it come back.
  state.llm.session_llm_mode_override.set(std::nullopt);
  state.llm.session_translate_target_override.set(std::nullopt);
  std::optional<llm::SessionLlmDefaults> defaults;
  if (auto g = state.llm.session_llm_defaults.lock(); !g.poisoned())
    defaults = std::exchange(*g, std::nullopt);
  if (defaults) {
    state.llm.current_llm_enabled.set(defaults->llm_enabled);
    state.llm.current_llm_mode.set(defaults->llm_mode);
    state.llm.current_translate_target.set(defaults->translate_target);
    state.llm.auto_mode_enabled.set(defaults->auto_mode_enabled);
  }
  commands::recording::broadcast_recording_state(
      surface_->app, state,
      commands::recording::make_recording_state(false, true, recorded_duration(state.session), state));
}

void StateHotkeyStartServices::store_prefer_internal_target(bool prefer) {
  state_->session.prefer_internal_target->exchange(prefer);
}

void StateHotkeyStartServices::capture_source_app_for_focus_restore() {
  program::capture_source_app_for_focus_restore(*state_, paste_.get(), "toggle-start");
}

std::expected<hk::PreparedStart, RecordingError> StateHotkeyStartServices::apply_overrides(
    const hk::ToggleStartRequest& request) {
  return apply_toggle_start_overrides(*state_, request);
}

commands::recording::StartRequest toggle_start_request(const hk::ToggleStartRequest& request,
                                                       const hk::PreparedStart& prepared) {
  commands::recording::StartRequest r;
  r.profile = prepared.profile;
  r.model = prepared.model;
  r.quality = prepared.quality;
  r.max_duration_s = commands::recording::kDefaultMaxDurationS;
  r.recording_type = "push-to-talk";
  r.llm_enabled = prepared.llm_enabled;
  r.llm_mode = prepared.llm_mode;
  r.languages = request.languages;
  r.translate_target_language = prepared.translate_target;
  if (request.trigger_mode)
    r.trigger_mode = commands::recording::toggle_trigger_mode_name(*request.trigger_mode);
  r.onboarding_active = request.onboarding_active.value_or(false);
  r.include_call_audio = request.include_call_audio.value_or(false);
  r.call_app_bundle_id = request.call_app_bundle_id;
  if (request.call_app_process_id && *request.call_app_process_id >= 0)
    r.call_app_process_id = static_cast<std::uint32_t>(*request.call_app_process_id);
  return r;
}

std::expected<void, RecordingError> StateHotkeyStartServices::start_recording(
    const hk::ToggleStartRequest& request, const hk::PreparedStart& prepared, std::any lease) {
  std::optional<capture_jobs::WorkLease> reservation;
  if (auto* held = std::any_cast<capture_jobs::WorkLease>(&lease)) reservation = std::move(*held);
  lease.reset();
  auto started =
      surface::start_recording(*surface_, toggle_start_request(request, prepared), std::move(reservation));
  if (!started) return std::unexpected(std::move(started.error().error));
  return {};
}

void StateHotkeyStartServices::clear_start_flags() {
  state_->session.prefer_internal_target->exchange(false);
  state_->capture.onboarding_recording_active->exchange(false);
}

std::expected<void, RecordingError> StateHotkeyStartServices::restore_focus_to_source_app() {
  return restore_source_focus(*state_, surface_->runtime->clock());
}

// --- stop

StateHotkeyStopServices::StateHotkeyStopServices(
    std::shared_ptr<AppState> state, platform::AppHandle app, std::shared_ptr<ProgramStop> stop,
    std::shared_ptr<commands::recording::StartServices> start_services)
    : state_(std::move(state)),
      app_(std::move(app)),
      stop_(std::move(stop)),
      start_services_(std::move(start_services)) {}

bool StateHotkeyStopServices::ptt_diagnostics_enabled() {
  return is_ptt_diagnostics_enabled();
}

std::optional<std::string> StateHotkeyStopServices::professional_note_phase() {
  auto note = state_->professional_note_session();
  if (!note) return std::nullopt;
  switch (note->phase) {
    case ProfessionalNotePhase::Recording:
      return "Recording";
    case ProfessionalNotePhase::FinalizingTranscript:
      return "FinalizingTranscript";
    case ProfessionalNotePhase::Generating:
      return "Generating";
  }
  return std::nullopt;
}

// Note capture is not part of this build: no note takes the stop.
std::expected<bool, RecordingError> StateHotkeyStopServices::bridge_voice_stop(bool) {
  return false;
}

std::uint64_t StateHotkeyStopServices::active_session_id() {
  return state_->session.recording_session_id->load();
}

std::uint64_t StateHotkeyStopServices::session_counter() {
  return state_->session.recording_session_counter->load();
}

bool StateHotkeyStopServices::take_prefer_internal_target() {
  return state_->session.prefer_internal_target->exchange(false);
}

std::expected<hk::StopOutcome, RecordingError> StateHotkeyStopServices::stop_recording_pipeline(
    std::optional<ToggleTriggerMode> trigger) {
  const auto session_id = state_->session.recording_session_id->load();
  const auto lease = clone_mutex_value(state_->dictation.active_capture_lease);
  auto stopped = stop_->stop(trigger);
  if (!stopped && start_services_) end_live_recording(*state_, app_, *start_services_, session_id);
  // The dictation has ended, whether the stop succeeded or not: its capture reservation goes, so the
  // next one can start.
  release_capture_lease_if_still(state_->dictation, lease);
  return stopped;
}

std::optional<hotkey::RecordingStatus> StateHotkeyStopServices::recording_status() {
  return read_status(state_->session);
}

// The Agent and the Ask panel are not part of this build: never visible, never in error.
hk::AssistantSnapshot StateHotkeyStopServices::assistant_session_snapshot() {
  return {};
}

std::optional<std::int32_t> StateHotkeyStopServices::recording_context_pid() {
  auto g = state_->session.recording_app_context.lock();
  if (g.poisoned() || !*g) return std::nullopt;
  return (*g)->process_id;
}

bool StateHotkeyStopServices::native_notch_enabled() {
  return false;
}

bool end_live_recording(AppState& state, const platform::AppHandle& app,
                        commands::recording::StartServices& services, std::uint64_t session_id) {
  const auto status = read_status(state.session);
  const bool recording = status && status->is_recording;
  const bool session_live = session_id != 0 && state.session.recording_session_id->load() == session_id;
  if (!recording && !session_live) return false;
  logger()->warn("Ending the live recording without a transcript session_id={}", session_id);

  services.stop_microphone();
  std::optional<TaskHandle> task;
  if (auto g = state.capture.recording_audio_task.lock(); !g.poisoned())
    task = std::exchange(*g, std::nullopt);
  if (task && task->stop) task->stop->request_stop();
  if (auto g = state.capture.recording_audio_task_cancel.lock(); !g.poisoned()) {
    if (*g) (*g)->request_stop();
    g->reset();
  }
  if (auto r = services.unregister_escape_key(); !r)
    logger()->warn("Failed to unregister Escape key while ending the recording: {}", r.error().message);
  if (session_id != 0) {
    services.abort_cloud_upload(session_id);
    (void)state.reset_recording_session_if_matches(session_id);
  }
  state.capture.capture_handoff_telemetry.set(nullptr);
  state.capture.recording_started_at.set(std::nullopt);
  state.capture.current_recording_audio_pipeline.set(std::nullopt);
  state.capture.onboarding_recording_active->store(false);
  (void)take_active_capture_lease(state.dictation);

  if (auto runtime = clone_mutex_value(state.hotkey.toggle_hotkey_manager))
    runtime->sync_with_external_state(false);
  if (auto r = commands::recording::sync_unified_hotkey_toggle(state, false, "ended recording cleanup"); !r)
    logger()->warn("Failed to sync unified hotkey toggle while ending the recording: {}", r.error().message);
  commands::recording::broadcast_recording_state(
      app, state, commands::recording::make_recording_state(false, false, 0, state));
  commands::recording::update_tray_icon(app, false);
  return true;
}

// --- delivery

PasteDeliveryServices::PasteDeliveryServices(std::shared_ptr<AppState> state,
                                             std::shared_ptr<pasteboard::PasteRun> run,
                                             std::shared_ptr<pasteboard::PasteState> paste,
                                             std::shared_ptr<platform::InputSynth> input,
                                             core::Runtime& runtime, hk::FocusCheckpoints* checkpoints)
    : state_(std::move(state)),
      run_(std::move(run)),
      paste_(std::move(paste)),
      input_(std::move(input)),
      runtime_(runtime),
      checkpoints_(checkpoints) {}

hk::FocusTask PasteDeliveryServices::restore_focus_to_source_app() {
  return runtime_.spawn(
      [state = state_, &clock = runtime_.clock()] { return restore_source_focus(*state, clock); },
      "stop-focus-restore");
}

void PasteDeliveryServices::release_modifier_keys() {
  if (!input_) return;
  pasteboard::autopaste::Autopaste keys(*input_, runtime_.clock(), run_->consumption());
  keys.release_modifier_keys();
}

std::uint64_t PasteDeliveryServices::next_paste_sequence() {
  return run_->next_paste_id();
}

hk::PasteTask PasteDeliveryServices::paste_transcript(hk::StopPasteRequest request) {
  // The paste run resolves its target from its own state: the recording's context and languages.
  if (auto context = clone_mutex_value(state_->session.recording_app_context)) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(runtime_.clock().wall_now().time_since_epoch());
    paste_->recording_app_context.set(
        pasteboard::focus_inspector::AppInfo{context->name,
                                             context->bundle_id,
                                             context->process_id,
                                             static_cast<std::uint64_t>(now.count()),
                                             {},
                                             {}});
  }
  paste_->selected_languages.set(clone_mutex_value(state_->asr.selected_languages));

  pasteboard::PasteRequest paste;
  paste.text = std::move(request.text);
  paste.rich = std::move(request.rich_text);
  paste.language = std::move(request.language);
  paste.script_hint = std::move(request.script_hint);
  if (!request.low_confidence_hints.empty()) {
    std::vector<pasteboard::session::LowConfidenceHint> hints;
    for (auto& text : request.low_confidence_hints) hints.push_back({.text = text, .normalized = text});
    paste.low_confidence_hints = std::move(hints);
  }
  paste.paste_id = request.paste_sequence;
  if (!request.mention_keys.empty()) paste.mention_keys = std::move(request.mention_keys);
  // As the paste run's own spawn: a caller that stops waiting leaves the run to finish on its own.
  return runtime_.spawn(
      [run = run_, paste = std::move(paste)]() -> std::expected<pasteboard::PasteResult, RecordingError> {
        auto pasted = run->paste_text(paste);
        if (!pasted) return core::fail(RecordingErrorKind::Delivery, std::move(pasted.error().message));
        return std::move(*pasted);
      },
      "paste_text");
}

std::expected<void, RecordingError> PasteDeliveryServices::copy_paste_settings_clipboard_only() {
  auto settings = paste_->settings.get();
  settings.clipboard_only_mode = true;
  std::lock_guard lock(settings_mutex_);
  clipboard_only_settings_ = settings;
  return {};
}

// A clipboard-only paste writes the text (with its rich flavours) and leaves it there.
hk::PasteTask PasteDeliveryServices::paste_text_clipboard_only(hk::StopPasteRequest request) {
  return runtime_.spawn(
      [run = run_, request = std::move(request)]() -> std::expected<pasteboard::PasteResult, RecordingError> {
        auto written = run->clipboard_access().write_to_clipboard_contents(request.text, request.rich_text);
        if (!written) return core::fail(RecordingErrorKind::Delivery, std::move(written.error().message));
        pasteboard::PasteResult r;
        r.success = true;
        r.method = pasteboard::PasteMethod::ClipboardOnly;
        r.message = pasteboard::PasteRun::kCopiedMessage;
        r.language = request.language;
        r.script_hint = request.script_hint;
        r.target_is_self = true;
        return r;
      },
      "stop-clipboard-only");
}

void PasteDeliveryServices::log_focus_snapshot(std::string_view label, bool prefer_internal_target,
                                               bool detached) {
  if (checkpoints_) checkpoints_->log_focus_snapshot(label, prefer_internal_target, detached);
}

}  // namespace tivro::program
