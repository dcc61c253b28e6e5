// The process entry: the keychain helper mode, or the desktop application on the simulated platform
// until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <thread>

#include "app/keychain_helper.h"
#include "app/lib.h"
#include "app/platform/sim_app_host.h"

namespace tivro::lib {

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
  // Standard output carries the command protocol, so the progress lines go to standard error.
  auto host = platform::SimAppHost::create(&std::cout);
  options.host = host;
  options.console = Console{&std::cerr, &std::cerr};
  options.on_built = [host, signals](platform::AppHost&) {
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

}  // namespace tivro::lib
