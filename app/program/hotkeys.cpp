#include "app/program/hotkeys.h"

#include <any>
#include <atomic>

#include "app/commands/recording/cancel.h"
#include "app/commands/recording/command_surface.h"
#include "app/commands/recording/hotkeys/commands.h"
#include "app/commands/recording/recording_state.h"
#include "app/hotkey/handler.h"
#include "app/hotkey/unified_monitor.h"
#include "app/platform/global_shortcuts.h"
#include "app/platform/hid_keyboard.h"
#include "app/platform/key_event_tap.h"
#include "app/program/dictation_stop.h"
#include "core/log.h"

namespace tivro::program {

namespace {

namespace surface = commands::recording::command_surface;

TIVRO_DEFINE_LOGGER("tivro::program_hotkeys");

// The decoders a cancel stops without transcribing; the other neighbours of the cancel keep their
// defaults in this build.
class StateCancelServices final : public commands::recording::CancelServices {
 public:
  explicit StateCancelServices(std::weak_ptr<AppState> state) : state_(std::move(state)) {}
  std::expected<void, commands::recording::RecordingError> stop_preview_decoder() override {
    return stop(&asr::RecognitionCells::preview_streaming_decoder);
  }
  std::expected<void, commands::recording::RecordingError> stop_streaming_decoder() override {
    return stop(&asr::RecognitionCells::asr_streaming_decoder);
  }

 private:
  std::expected<void, commands::recording::RecordingError> stop(
      LockCell<std::shared_ptr<asr::AsrStreamingDecoder>> asr::RecognitionCells::*cell) {
    auto s = state_.lock();
    if (!s) return {};
    return program::stop_decoder_capture(clone_mutex_value(s->asr.*cell), true);
  }
  std::weak_ptr<AppState> state_;
};

// Events go to the host's windows; cancel and Escape tear the recording down on the runtime. The
// Agent is not part of this build, so sending to it is logged and dropped.
class HostHotkeyApp final : public toggle_hotkey::HotkeyAppContext {
 public:
  HostHotkeyApp(platform::AppHandle host, core::Runtime& runtime)
      : host_(std::move(host)), runtime_(runtime) {}

  std::expected<void, platform::AppHostError> emit_to_main_json(std::string_view event,
                                                                const core::Json& payload) override {
    auto h = host_.host();
    if (!h) return core::fail(platform::AppHostErrorKind::Gone, "application is gone");
    return h->emit_to("main", event, payload);
  }
  std::expected<void, platform::AppHostError> emit_to_main_empty(std::string_view event) override {
    return emit_to_main_json(event, core::Json(nullptr));
  }
  std::expected<void, platform::AppHostError> emit_to_all_json(std::string_view event,
                                                               const core::Json& payload) override {
    return host_.emit(event, payload);
  }
  void spawn_cancel_from_hotkey(std::string_view source) override {
    if (auto state = app_state())
      keep(commands::recording::spawn_cancel_from_hotkey(runtime_, host_, state, cancel_services(state),
                                                         std::string(source)));
  }
  bool agent_conversation_exists() override {
    auto state = app_state();
    return state && commands::recording::agent_conversation_exists(*state);
  }
  void spawn_escape_cancel_from_tap(std::string_view source) override {
    spawn_close_agent_from_hotkey(source);
  }
  void spawn_send_agent_from_hotkey(std::string_view source) override {
    logger()->info("Hotkey send to Agent from {} ignored: not available in this build", source);
  }
  void spawn_close_agent_from_hotkey(std::string_view source) override {
    if (auto state = app_state())
      keep(commands::recording::spawn_close_agent_from_hotkey(runtime_, host_, state, cancel_services(state),
                                                              std::string(source)));
  }

  bool wait_for_cancels(std::chrono::milliseconds limit) {
    std::vector<core::Task<void>> pending;
    {
      std::lock_guard lock(tasks_mutex_);
      pending.swap(cancels_);
    }
    const auto deadline = runtime_.clock().now() + limit;
    bool all = true;
    for (auto& task : pending) {
      auto done = task.wait_until(runtime_.clock(), deadline);
      if (!done && done.error().kind == core::TaskError::Kind::TimedOut) all = false;
    }
    return all;
  }

 private:
  // Cancels run on their own; they are kept only so that they can be waited for.
  void keep(core::Task<void> task) {
    std::lock_guard lock(tasks_mutex_);
    std::erase_if(cancels_, [](const core::Task<void>& t) { return t.ready(); });
    cancels_.push_back(std::move(task));
  }
  std::shared_ptr<AppState> app_state() const {
    auto h = host_.host();
    return h ? h->state<AppState>() : nullptr;
  }
  static std::shared_ptr<commands::recording::CancelServices> cancel_services(
      const std::shared_ptr<AppState>& state) {
    return std::make_shared<StateCancelServices>(state);
  }
  platform::AppHandle host_;
  core::Runtime& runtime_;
  std::mutex tasks_mutex_;
  std::vector<core::Task<void>> cancels_;
};

// The hotkey path's readings and writes over the application state. The toggle entries run the
// recording command surface once the dictation wiring filled them; the Agent is not part of this build.
class StateHotkeyBackend final : public hotkey::HotkeyBackend {
 public:
  StateHotkeyBackend(std::weak_ptr<AppState> state, std::shared_ptr<ToggleEntries> entries)
      : state_(std::move(state)), entries_(std::move(entries)) {}

  std::optional<hotkey::RecordingStatus> recording_status() override {
    auto s = state_.lock();
    if (!s) return std::nullopt;
    auto r = s->session.recording_state.lock();
    return hotkey::RecordingStatus{r->is_recording, r->is_processing, r->kind};
  }
  std::uint64_t current_session_id() override {
    auto s = state_.lock();
    return s ? s->session.recording_session_id->load() : 0;
  }
  bool toggle_start_acknowledged() override {
    auto s = state_.lock();
    return s && s->hotkey.toggle_start_acknowledged->load();
  }
  bool swap_toggle_start_acknowledged(bool value) override {
    auto s = state_.lock();
    return s && s->hotkey.toggle_start_acknowledged->exchange(value);
  }
  bool native_cue_enabled() override {
    auto s = state_.lock();
    return s && s->capture.native_cues_enabled->load();
  }
  bool assistant_enabled() override { return false; }
  bool agent_panel_visible() override {
    auto s = state_.lock();
    return s && s->hotkey.agent_panel_visible->load();
  }
  bool agent_conversation_exists() override {
    auto s = state_.lock();
    return s && commands::recording::agent_conversation_exists(*s);
  }
  std::optional<ProfessionalNotePhase> professional_note_phase() override {
    auto s = state_.lock();
    if (!s) return std::nullopt;
    auto note = s->assistant.professional_note_session_cell.lock();
    if (!note->has_value()) return std::nullopt;
    return (*note)->phase;
  }
  bool practice_in_front() override { return false; }
  void set_pending_recording_kind(RecordingKind kind) override {
    if (auto s = state_.lock()) *s->session.pending_recording_kind.lock() = kind;
  }
  void capture_session_llm_defaults_if_missing() override {}
  void set_session_llm_override(const std::string& mode) override {
    if (auto s = state_.lock()) *s->llm.session_llm_mode_override.lock() = mode;
  }
  // The hotkey path takes the entries' failure as its message.
  std::expected<void, hotkey::HotkeyError> handle_toggle_start_recording(
      std::optional<ToggleTriggerMode> trigger) override {
    if (auto started = entries_->start(trigger); !started)
      return core::fail(hotkey::HotkeyErrorKind::Recording, std::move(started.error().message));
    return {};
  }
  std::expected<void, hotkey::HotkeyError> handle_toggle_stop_recording() override {
    if (auto stopped = entries_->stop(); !stopped)
      return core::fail(hotkey::HotkeyErrorKind::Recording, std::move(stopped.error().message));
    return {};
  }
  bool run_agent_bootstrap() override { return false; }
  void prepare_agent_language_model() override {}
  // No sound output exists in this build: the cue is skipped.
  std::expected<void, hotkey::HotkeyError> play_start_cue() override { return {}; }

 private:
  static std::expected<void, hotkey::HotkeyError> as_recording_error(std::expected<void, std::string> entry) {
    if (!entry) return core::fail(hotkey::HotkeyErrorKind::Recording, std::move(entry.error()));
    return {};
  }

  std::weak_ptr<AppState> state_;
  std::shared_ptr<ToggleEntries> entries_;
};

constexpr const char* kHotkeyRecordingUnavailable =
    "Recording from the hotkey path is not available in this build";

}  // namespace

void ToggleEntries::set(Start start, Stop stop) {
  std::lock_guard lock(mutex_);
  start_ = std::move(start);
  stop_ = std::move(stop);
}

ToggleEntries::Result ToggleEntries::start(std::optional<ToggleTriggerMode> trigger) const {
  Start start;
  {
    std::lock_guard lock(mutex_);
    start = start_;
  }
  if (!start)
    return std::unexpected(commands::CommandErrorPayload::make(surface::kRecordingToggleStartFailed,
                                                               kHotkeyRecordingUnavailable));
  return start(trigger);
}

ToggleEntries::Result ToggleEntries::stop() const {
  Stop stop;
  {
    std::lock_guard lock(mutex_);
    stop = stop_;
  }
  if (!stop)
    return std::unexpected(commands::CommandErrorPayload::make(surface::kRecordingToggleStopFailed,
                                                               kHotkeyRecordingUnavailable));
  return stop();
}

std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime> make_toggle_manager(
    const platform::Platform& platform, const std::shared_ptr<toggle_hotkey::HotkeyAppContext>& app) {
  if (!platform.global_shortcuts || !platform.clock) return nullptr;
  struct Holder {
    Holder(std::shared_ptr<platform::GlobalShortcuts> s, std::shared_ptr<core::Clock> c)
        : shortcuts(std::move(s)), clock(std::move(c)), manager(*shortcuts, *clock) {}
    std::shared_ptr<platform::GlobalShortcuts> shortcuts;
    std::shared_ptr<core::Clock> clock;
    toggle_hotkey::ToggleHotkeyManager manager;
  };
  auto holder = std::make_shared<Holder>(platform.global_shortcuts, platform.clock);
  holder->manager.set_app_handle(app);
  return std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime>(holder, &holder->manager);
}

ProgramHotkeys install_unified_monitor(AppState& state, platform::AppHost& host,
                                       const platform::Platform& platform, core::Runtime& runtime,
                                       std::shared_ptr<ToggleEntries> entries) {
  ProgramHotkeys hotkeys;
  if (entries) hotkeys.entries = std::move(entries);
  auto app = std::make_shared<HostHotkeyApp>(host.handle(), runtime);
  hotkeys.app = app;
  hotkeys.wait_for_cancels = [weak = std::weak_ptr<HostHotkeyApp>(app)](std::chrono::milliseconds limit) {
    auto a = weak.lock();
    return !a || a->wait_for_cancels(limit);
  };
  hotkeys.backend = std::make_shared<StateHotkeyBackend>(host.state<AppState>(), hotkeys.entries);

  std::expected<std::unique_ptr<hotkey::HotkeyMonitor>, hotkey::HotkeyError> created =
      core::fail(hotkey::HotkeyErrorKind::SourceFailed, "No keyboard event source on this platform");
  if (platform.key_event_tap && platform.hid_keyboard) {
    hotkey::HotkeyServices services;
    services.runtime = &runtime;
    services.backend = hotkeys.backend;
    services.flags = state.hotkey.hotkey_flow;
    auto monitor = std::make_unique<hotkey::UnifiedHotkeyMonitor>(
        *platform.key_event_tap, *platform.hid_keyboard, runtime.clock(),
        hotkey::make_shared_hotkey_handler(std::move(services)));
    monitor->set_app_handle(hotkeys.app);
    created = std::unique_ptr<hotkey::HotkeyMonitor>(std::move(monitor));
  } else {
    logger()->warn("Unified hotkey monitor not created: {}", created.error().message);
  }
  state.hotkey.unified_hotkey_state = std::make_shared<hotkey::UnifiedHotkeyState>(std::move(created));
  return hotkeys;
}

void add_setup_hooks(program::SetupServices& services, std::shared_ptr<ProgramHotkeys> hotkeys,
                     const platform::Platform& platform, std::shared_ptr<core::Runtime> runtime) {
  services.create_toggle_hotkey_runtime =
      [hotkeys, platform,
       runtime](platform::AppHandle handle) -> std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime> {
    auto host = handle.host();
    if (!host) return nullptr;
    auto state = host->state<AppState>();
    if (!state) return nullptr;
    if (!state->hotkey.unified_hotkey_state)
      *hotkeys = install_unified_monitor(*state, *host, platform, *runtime, hotkeys->entries);
    return make_toggle_manager(platform, hotkeys->app);
  };
  services.input_monitoring_granted = [taps = platform.key_event_tap] {
    return taps && taps->post_event_access_granted();
  };
  auto start = [](AppState& state, platform::AppHandle) -> std::optional<std::expected<void, ProgramError>> {
    if (!state.hotkey.unified_hotkey_state) return std::nullopt;
    return state.hotkey.unified_hotkey_state->with_monitor(
        [](hotkey::HotkeyMonitor* monitor) -> std::optional<std::expected<void, ProgramError>> {
          if (!monitor) return std::nullopt;
          if (auto started = monitor->start_monitoring(); !started)
            return core::fail(ProgramErrorKind::Subsystem, std::move(started.error().message));
          return std::expected<void, ProgramError>{};
        });
  };
  services.prestart_hotkey_monitor = start;
  services.start_unified_monitoring = start;
}

void register_hotkey_commands(commands::CommandTable& table, utils::main_thread::MainThreadRunner* runner,
                              const std::shared_ptr<AppState>& state, const ProgramHotkeys& hotkeys,
                              const platform::Platform& platform) {
  namespace rh = commands::recording::hotkeys;
  std::weak_ptr<AppState> weak = state;
  // Without the setup hook the commands still answer: registrations then fail for want of a monitor.
  if (!state->hotkey.unified_hotkey_state)
    state->hotkey.unified_hotkey_state = std::make_shared<hotkey::UnifiedHotkeyState>(
        core::fail(hotkey::HotkeyErrorKind::SourceFailed, "Unified hotkey monitor was not set up"));
  rh::HotkeyCommandDeps deps;
  deps.runner = runner;
  deps.toggle_start_acknowledged = state->hotkey.toggle_start_acknowledged;
  deps.app = hotkeys.app;
  deps.registration.toggle_slot = &state->hotkey.toggle_hotkey_manager;
  deps.registration.unified = state->hotkey.unified_hotkey_state.get();
  deps.registration.create_runtime = [platform, app = hotkeys.app] {
    return make_toggle_manager(platform, app);
  };
  // No permission maintenance runs in this build: nothing to hold off.
  deps.registration.begin_permission_maintenance = [] { return std::optional<std::any>(std::any{}); };
  deps.registration.accessibility_granted = [taps = platform.key_event_tap] {
    return taps && taps->post_event_access_granted();
  };
  deps.registration.input_monitoring_granted = [taps = platform.key_event_tap] {
    return taps && taps->post_event_access_granted();
  };
  deps.registration.recording_active = [weak] {
    auto s = weak.lock();
    if (!s) return false;
    auto r = s->session.recording_state.lock();
    return r->is_recording || r->is_processing;
  };
  deps.agent.toggle_slot = deps.registration.toggle_slot;
  deps.agent.unified = deps.registration.unified;
  deps.agent.assistant_enabled = [] { return false; };
  deps.agent.flags = state->hotkey.hotkey_flow.get();
  deps.sync_unified_hotkey_toggle =
      [unified = state->hotkey.unified_hotkey_state](
          bool recording, std::string_view) -> std::expected<void, commands::recording::RecordingError> {
    unified->with_monitor([recording](hotkey::HotkeyMonitor* monitor) {
      if (monitor) monitor->set_toggle_active(recording);
    });
    return {};
  };
  rh::register_hotkey_commands(table, std::move(deps));
}

}  // namespace tivro::program
