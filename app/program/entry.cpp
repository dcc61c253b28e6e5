// The process entry: the keychain helper mode, or the desktop application on the simulated platform
// until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <thread>

#include "app/commands/command_table.h"
#include "app/keychain_helper.h"
#include "app/platform/sim_app_host.h"
#include "app/platform/sim_audio_devices.h"
#include "app/program/commands.h"
#include "app/program/lib.h"
#include "core/runtime.h"

namespace tivro::program {

int program_main(int argc, char** argv) {
  if (auto code = keychain_helper::run_keychain_helper_if_requested(argc, argv)) return *code;

  // The signals that end the program are taken by one thread of ours, never by whichever thread
  // happens to run: block them before any other thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  LaunchOptions options;
  options.platform = platform::make_simulated_platform(platform::TimeSource::System);
  // The simulated desktop has one quiet microphone, so a dictation can start and stop here.
  if (auto& audio = options.platform.sim_audio_devices)
    audio->set_default_input(
        audio->add_device({.name = "Simulated Microphone", .signal = platform::SimSignal::silence()}));
  const platform::Platform platform = options.platform;
  // Standard output carries the command protocol, so the progress lines go to standard error.
  auto host = platform::SimAppHost::create(&std::cout);
  options.host = host;
  options.console = Console{&std::cerr, &std::cerr};

  // The command table answers every page command; its asynchronous commands run on the runtime.
  auto runtime = std::make_shared<core::Runtime>(*platform.clock);
  auto table = std::make_shared<commands::CommandTable>(runtime.get());
  options.command_hook = [table](std::string_view window, std::string_view command,
                                 const core::Json& args) -> platform::CommandResult {
    auto outcome = table->invoke(window, command, args);
    if (outcome) return *outcome;
    return std::unexpected(commands::error_to_json(outcome.error()));
  };
  host->set_responding_command_hook([table](std::string_view window, std::string_view command,
                                            const core::Json& args,
                                            platform::SimAppHost::CommandResponder respond) {
    auto answer = [respond](commands::CommandOutcome outcome) {
      if (outcome) {
        respond(*outcome);
      } else {
        respond(std::unexpected(commands::error_to_json(outcome.error())));
      }
    };
    if (!table->dispatch(std::string(window), std::string(command), args, answer)) {
      respond(std::unexpected(core::Json{{"code", "unknown_command"},
                                         {"message", "Command " + std::string(command) + " not found"}}));
    }
  });
  auto wiring =
      std::make_shared<program::ProgramWiring>(program::make_program_wiring(runtime, table, platform));
  program::wire_launch(options, wiring, platform, &std::cerr);

  options.on_built = [host, signals, registered = options.on_built](platform::AppHost& built) {
    registered(built);
    // Page commands are delivered on the UI thread, as a desktop web view delivers them; the command
    // table moves its asynchronous commands onto the runtime itself.
    std::weak_ptr<platform::SimAppHost> weak = host;
    host->set_command_dispatcher([weak](std::function<void()> job) {
      if (auto h = weak.lock()) (void)h->ui_loop().post(std::move(job));
    });
    host->serve(std::cin);
    std::thread([host, signals] {
      int received = 0;
      sigwait(&signals, &received);
      host->request_exit(0);
    }).detach();
  };
  return run(std::move(options));
}

}  // namespace tivro::program
