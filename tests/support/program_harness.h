#pragma once
// The whole program launched in a test on the simulated platform: a data folder of its own, the
// launch options as the program's entry wires them (command table, setup hooks, background services)
// and a launch that runs the test's work while the program runs, then asks it to exit. The process-
// wide start-up facts (the fixed data folder, the lifetime lock, the background gate's recording
// probe) are cleared before and after, so each test starts as a fresh process would.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/accounts/startup.h"
#include "app/base/app_paths.h"
#include "app/llm/background_slot.h"
#include "app/platform/sim_app_host.h"
#include "app/program/commands.h"
#include "app/program/lib.h"
#include "core/json.h"
#include "core/runtime.h"
#include "tests/support/temp_dir.h"

namespace tivro::testing {

class ProgramHarness {
 public:
  // Where the test's work runs: on a thread of its own while the event loop runs (commands that hop
  // onto the UI thread then work), or on the UI thread once the program is built, before the loop.
  enum class Body { OwnThread, UiThread };

  // `host_output`: where the simulated host writes its events and answers (none: kept in memory).
  explicit ProgramHarness(platform::Platform simulated = platform::make_simulated_platform(),
                          std::ostream* host_output = nullptr)
      : platform(std::move(simulated)), host(platform::SimAppHost::create(host_output)) {
    reset_process();
  }
  ~ProgramHarness() { reset_process(); }
  ProgramHarness(const ProgramHarness&) = delete;
  ProgramHarness& operator=(const ProgramHarness&) = delete;

  // The launch on its own: the program is asked to exit as soon as it is built.
  program::LaunchOptions bare_options() {
    program::LaunchOptions o;
    o.platform = platform;
    o.host = host;
    o.console = program::Console{&out, &err};
    o.on_built = [](platform::AppHost& h) { h.request_exit(0); };
    o.configure_logging = false;
    return o;
  }

  // Launches the program with its wiring; `inside` runs once the commands are registered, then the
  // program is asked to exit. Every run event the program handles is kept in `run_events`. Returns
  // the exit status.
  int launch(std::function<void(AppState&)> inside, Body where = Body::OwnThread) {
    auto o = bare_options();
    program::wire_launch(o, wiring, platform, &out);
    o.on_run_event = [this, handled = o.on_run_event](platform::AppHost& h, const platform::RunEvent& event) {
      run_events.push_back(event.kind);
      handled(h, event);
    };
    std::future<void> body;
    o.on_built = [&, where, registered = o.on_built](platform::AppHost& h) {
      registered(h);
      auto state = host->state<AppState>();
      ASSERT_TRUE(state);
      if (where == Body::UiThread) {
        inside(*state);
        h.request_exit(0);
        return;
      }
      body = std::async(std::launch::async, [&h, state, &inside] {
        inside(*state);
        h.request_exit(0);
      });
    };
    int code = program::run(std::move(o));
    if (body.valid()) body.get();
    return code;
  }

  // A command as the main window calls it.
  commands::CommandOutcome call(std::string_view name, const core::Json& args = core::Json::object()) {
    return table->invoke("main", name, args);
  }

  TempDir tmp;
  ScopedEnv xdg{"XDG_DATA_HOME", tmp.path().c_str()};
  ScopedEnv no_filter{"TIVRO_LOG", nullptr};
  ScopedEnv no_boot_safe{"OST_BOOT_SAFE", nullptr};
  platform::Platform platform;
  std::shared_ptr<platform::SimAppHost> host;
  // Real time for the runtime, so the exit path's bounded wait never depends on simulated time.
  std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>(core::system_clock());
  std::shared_ptr<commands::CommandTable> table = std::make_shared<commands::CommandTable>(runtime.get());
  std::shared_ptr<program::ProgramWiring> wiring =
      std::make_shared<program::ProgramWiring>(program::make_program_wiring(runtime, table, platform));
  std::ostringstream out;
  std::ostringstream err;
  std::vector<platform::RunEventKind> run_events;

 private:
  static void reset_process() {
    llm::background_llm_gate().set_recording_probe(nullptr);
    app_paths::testing::reset_for_tests();
    accounts::startup::testing::reset_for_tests();
  }
};

}  // namespace tivro::testing
