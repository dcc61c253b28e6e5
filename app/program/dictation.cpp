#include "app/program/dictation.h"

#include "app/commands/recording/hotkeys/registration.h"
#include "app/program/dictation_start.h"
#include "app/service_handler.h"

namespace tivro::program {

namespace surface = commands::recording::command_surface;
using commands::recording::RecordingError;
using commands::recording::RecordingErrorKind;

std::shared_ptr<ProgramDictation> make_program_dictation(std::shared_ptr<AppState> state,
                                                         platform::AppHost& host,
                                                         const platform::Platform& platform,
                                                         std::shared_ptr<core::Runtime> runtime,
                                                         const program::ProgramPaste& paste,
                                                         hotkey::HotkeyAppHandle hotkey_app) {
  auto d = std::make_shared<ProgramDictation>();
  d->state = state;
  d->runtime = runtime;
  const auto app = host.handle();
  d->start_services = make_start_services(state, platform);
  d->stop = make_program_stop(state, app, platform, runtime);
  d->focus = std::make_unique<ProgramFocusSurface>(state, app, platform.workspace);
  d->checkpoints = std::make_unique<hk::FocusCheckpointLogger>(
      *runtime, std::make_shared<ProgramCheckpointSurface>(state, app, platform.workspace),
      std::make_shared<AccessibilityFocusReader>(platform.workspace, platform.accessibility));

  d->surface = std::make_shared<surface::SurfaceEnvironment>();
  auto& env = *d->surface;
  env.app = app;
  env.state = state;
  env.start_services = d->start_services;
  env.runtime = runtime.get();
  env.record_source_app = [weak = std::weak_ptr<AppState>(state),
                           paste = paste.state](std::string_view reason) {
    if (auto s = weak.lock()) capture_source_app_for_focus_restore(*s, paste.get(), reason);
  };

  d->start_flow_services = std::make_unique<StateHotkeyStartServices>(state, d->surface.get(), paste.state);
  hk::FailedStartResetDeps reset;
  reset.toggle_slot = &state->hotkey.toggle_hotkey_manager;
  reset.sync_unified_hotkey_toggle = [weak = std::weak_ptr<AppState>(state)](
                                         bool recording,
                                         std::string_view reason) -> std::expected<void, RecordingError> {
    auto s = weak.lock();
    if (!s) return core::fail(RecordingErrorKind::Internal, "application state is gone");
    return commands::recording::sync_unified_hotkey_toggle(*s, recording, reason);
  };
  reset.broadcast_idle = [app, weak = std::weak_ptr<AppState>(state)] {
    if (auto s = weak.lock()) broadcast_idle(app, *s);
  };
  env.toggle_start = hk::HotkeyStartDeps{
      d->start_flow_services.get(),   d->focus.get(), d->checkpoints.get(), reset, &runtime->clock(),
      state->hotkey.hotkey_flow.get()};

  if (paste.run) {
    d->delivery = std::make_unique<PasteDeliveryServices>(state, paste.run, paste.state, platform.input_synth,
                                                          *runtime, d->checkpoints.get());
    d->stop_flow_services = std::make_unique<StateHotkeyStopServices>(state, app, d->stop, d->start_services);
    d->tail.app = std::move(hotkey_app);
    d->tail.write_to_clipboard_contents = [run = paste.run](
                                              const std::string& text,
                                              const std::optional<pasteboard::RichClipboardPayload>& rich)
        -> std::expected<void, RecordingError> {
      auto written = run->clipboard_access().write_to_clipboard_contents(text, rich);
      if (!written) return core::fail(RecordingErrorKind::Delivery, std::move(written.error().message));
      return {};
    };
    d->tail.source_bundle_id = [weak = std::weak_ptr<AppState>(state)]() -> std::optional<std::string> {
      auto s = weak.lock();
      if (!s || !s->services.service_handler) return std::nullopt;
      auto info = s->services.service_handler->get_source_app_info();
      return info ? std::optional(info->bundle_id) : std::nullopt;
    };
    d->tail.broadcast_idle = reset.broadcast_idle;
    env.toggle_stop = hk::HotkeyStopDeps{d->stop_flow_services.get(),
                                         d->delivery.get(),
                                         d->focus.get(),
                                         &d->tail,
                                         &d->stop_timings,
                                         &runtime->clock(),
                                         state->hotkey.hotkey_flow.get()};
  }
  return d;
}

void end_recording_for_exit(ProgramDictation& dictation) {
  if (!dictation.start_services) return;
  end_live_recording(*dictation.state, dictation.surface->app, *dictation.start_services,
                     dictation.state->session.recording_session_id->load());
}

void register_dictation_commands(commands::CommandTable& table,
                                 const std::shared_ptr<ProgramDictation>& dictation,
                                 program::ToggleEntries& entries) {
  // The commands keep the whole wiring alive, since the surface points into it.
  surface::register_recording_commands(
      table, std::shared_ptr<const surface::SurfaceEnvironment>(dictation, dictation->surface.get()));
  std::weak_ptr<ProgramDictation> weak = dictation;
  entries.set(
      [weak](std::optional<ToggleTriggerMode> trigger) -> std::expected<void, commands::CommandErrorPayload> {
        auto d = weak.lock();
        if (!d)
          return std::unexpected(commands::CommandErrorPayload::make(surface::kRecordingToggleStartFailed,
                                                                     "Dictation is shutting down"));
        hk::ToggleStartRequest request;
        request.trigger_mode = trigger;
        return surface::handle_toggle_start_recording(*d->surface, std::move(request));
      },
      [weak]() -> std::expected<void, commands::CommandErrorPayload> {
        auto d = weak.lock();
        if (!d)
          return std::unexpected(commands::CommandErrorPayload::make(surface::kRecordingToggleStopFailed,
                                                                     "Dictation is shutting down"));
        auto stopped = surface::handle_toggle_stop_recording(*d->surface, std::nullopt);
        if (!stopped) return std::unexpected(std::move(stopped.error()));
        return {};
      });
}

}  // namespace tivro::program
