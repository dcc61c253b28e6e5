#pragma once
// The commands the running program answers today, registered with the command table once the
// application is built, and the start-up wiring they need (main-thread runner, service handler).

#include <memory>

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/platform/app_host.h"
#include "app/platform/platform.h"
#include "app/utils/main_thread.h"

namespace tivro::program_commands {

// What the registered commands keep alive for the life of the program.
struct ProgramWiring {
  std::shared_ptr<utils::main_thread::MainThreadRunner> main_thread;
};

// Builds the main-thread runner and the service handler into `state` and registers the commands.
ProgramWiring register_program_commands(commands::CommandTable& table, platform::AppHost& host,
                                        const platform::Platform& platform,
                                        const std::shared_ptr<AppState>& state);

}  // namespace tivro::program_commands
