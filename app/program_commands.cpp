#include "app/program_commands.h"

#include "app/commands/permissions.h"
#include "app/service_handler.h"
#include "app/utils/runtime_safety.h"
#include "core/log.h"

namespace tivro::program_commands {

ProgramWiring register_program_commands(commands::CommandTable& table, platform::AppHost& host,
                                        const platform::Platform& platform,
                                        const std::shared_ptr<AppState>& state) {
  auto log = core::log::get("tivro::lib");
  ProgramWiring wiring;
  wiring.main_thread = std::make_shared<utils::main_thread::MainThreadRunner>(host.ui_loop(), *platform.clock,
                                                                              state->crash_logger.get());

  if (platform.workspace && platform.accessibility) {
    auto handler =
        std::make_shared<service_handler::ServiceHandler>(*platform.workspace, *platform.accessibility);
    auto runner = wiring.main_thread;
    if (utils::runtime_safety::runtime_try([&] { handler->register_app_handle(runner.get()); })) {
      log->info("NSServices handler initialized successfully");
    }
    state->service_handler = handler;
    commands::permissions::register_source_app_commands(
        table, commands::permissions::FocusRestoreDeps{handler, platform.clock.get(), {}});
  }

  std::weak_ptr<AppState> weak_state = state;
  table.add_sync("get_capture_contention_state", [weak_state]() -> std::expected<core::Json, std::string> {
    auto s = weak_state.lock();
    if (!s) return std::unexpected(std::string("application state is gone"));
    return s->capture_contention().to_json();
  });
  return wiring;
}

}  // namespace tivro::program_commands
