#include "app/program/commands.h"

#include "app/base/app_paths.h"
#include "app/commands/permissions.h"
#include "app/commands/recording/pause.h"
#include "app/generated_context.h"
#include "app/program/crash_logger.h"
#include "app/program/engine.h"
#include "app/program/llm.h"
#include "app/service_handler.h"
#include "app/utils/runtime_safety.h"
#include "core/log.h"

namespace tivro::program {

ProgramWiring make_program_wiring(std::shared_ptr<core::Runtime> runtime,
                                  std::shared_ptr<commands::CommandTable> table,
                                  const platform::Platform& platform) {
  ProgramWiring wiring;
  wiring.runtime = std::move(runtime);
  wiring.table = std::move(table);
  wiring.paste = program::make_program_paste(platform.clock, platform.clipboard);
  return wiring;
}

void start_background_services(ProgramWiring& wiring, AppState& state, std::ostream* out) {
  const auto data_dir = app_paths::app_data_dir();
  const std::string version = generated_context::kVersion;
  if (program::start_crash_logger(*state.services.crash_logger, data_dir, version, state.clock(), out)) {
    auto reporter = program::crash_failure_reporter(data_dir / "logs", version, state.clock());
    if (wiring.runtime) wiring.runtime->set_failure_reporter(reporter);
    if (wiring.table) wiring.table->set_failure_reporter(reporter);
  }
  state.services.preferences_path.set(data_dir / "preferences.json");
  program::load_saved_settings(wiring.paste, data_dir);
  program::prepare_engine_members(state.asr, data_dir, out);
  if (wiring.runtime) {
    program::start_local_models(state, *wiring.runtime, data_dir);
    if (!wiring.llm_idle_loop) {
      // Between dictations the idle loop gives an idle server's context back to its baseline size.
      wiring.llm_slot = std::make_shared<llm::FacadeSlot>(state.llm.llm_orchestrator);
      wiring.llm_idle_loop =
          std::make_shared<commands::llm::LocalLlmIdleLoop>(*wiring.llm_slot, *wiring.runtime);
    }
  }
  program::install_recording_probe(state.session);
}

void register_program_commands(ProgramWiring& wiring, platform::AppHost& host,
                               const platform::Platform& platform, const std::shared_ptr<AppState>& state) {
  auto log = core::log::get("tivro::lib");
  auto& table = *wiring.table;
  wiring.main_thread = std::make_shared<utils::main_thread::MainThreadRunner>(
      host.ui_loop(), *platform.clock, state->services.crash_logger.get());

  if (platform.workspace && platform.accessibility) {
    auto handler =
        std::make_shared<service_handler::ServiceHandler>(*platform.workspace, *platform.accessibility);
    auto runner = wiring.main_thread;
    if (utils::runtime_safety::runtime_try([&] { handler->register_app_handle(runner.get()); })) {
      log->info("NSServices handler initialized successfully");
    }
    state->services.service_handler = handler;
    commands::permissions::register_source_app_commands(
        table, commands::permissions::FocusRestoreDeps{handler, platform.clock.get(), {}});
  }

  std::weak_ptr<AppState> weak_state = state;
  table.add_sync("get_capture_contention_state", [weak_state]() -> std::expected<core::Json, std::string> {
    auto s = weak_state.lock();
    if (!s) return std::unexpected(std::string("application state is gone"));
    return s->capture_contention().to_json();
  });

  if (wiring.runtime) program::install_paste_delivery(wiring.paste, platform, *wiring.runtime, host.handle());
  program::register_paste_commands(table, wiring.paste);
  commands::recording::register_pause_commands(table, state);
  program::register_hotkey_commands(table, wiring.main_thread.get(), state, *wiring.hotkeys, platform);
  if (wiring.runtime) {
    wiring.engine = program::make_engine_state(*state);
    program::register_engine_commands(table, wiring.engine, *wiring.runtime);
    wiring.dictation = program::make_program_dictation(state, host, platform, wiring.runtime, wiring.paste,
                                                       wiring.hotkeys->app);
    program::register_dictation_commands(table, wiring.dictation, *wiring.hotkeys->entries);
  }
}

void on_run_event(ProgramWiring& wiring, AppState& state, const platform::RunEvent& event,
                  core::Clock& clock) {
  switch (event.kind) {
    case platform::RunEventKind::ExitRequested:
      if (wiring.dictation) program::end_recording_for_exit(*wiring.dictation);
      (void)program::shutdown_for_exit(state.llm, clock);
      break;
    case platform::RunEventKind::Exit:
      program::materialize_on_exit(wiring.paste, clock);
      break;
    default:
      break;
  }
}

void wire_launch(program::LaunchOptions& options, const std::shared_ptr<ProgramWiring>& wiring,
                 const platform::Platform& platform, std::ostream* out) {
  program::add_setup_hooks(options.services, wiring->hotkeys, platform, wiring->runtime);
  options.services.background_services = [wiring, out](platform::AppHost&, AppState& state) {
    start_background_services(*wiring, state, out);
  };
  options.on_run_event = [wiring, platform](platform::AppHost& h, const platform::RunEvent& event) {
    if (auto state = h.state<AppState>()) on_run_event(*wiring, *state, event, *platform.clock);
  };
  options.on_built = [wiring, platform](platform::AppHost& h) {
    if (auto state = h.state<AppState>()) register_program_commands(*wiring, h, platform, state);
  };
}

}  // namespace tivro::program
