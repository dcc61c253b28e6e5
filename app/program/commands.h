#pragma once
// The commands the running program answers today, registered with the command table once the
// application is built, and the start-up and exit wiring they need (main-thread runner, service
// handler, crash logger, paste settings, local model servers, speech engine state).

#include <iosfwd>
#include <memory>

#include "app/commands/command_table.h"
#include "app/commands/engine/initialize.h"
#include "app/commands/llm/idle_loop.h"
#include "app/llm/local_orchestrator.h"
#include "app/platform/app_host.h"
#include "app/platform/platform.h"
#include "app/program/dictation.h"
#include "app/program/hotkeys.h"
#include "app/program/lib.h"
#include "app/program/paste.h"
#include "app/state/app_state.h"
#include "app/utils/main_thread.h"
#include "core/runtime.h"

namespace tivro::program {

// What the program's wiring keeps alive for the life of the program. Made before the application is
// built, so the setup step, the commands and the exit path share one set of objects.
struct ProgramWiring {
  std::shared_ptr<core::Runtime> runtime;
  std::shared_ptr<commands::CommandTable> table;
  program::ProgramPaste paste;
  std::shared_ptr<utils::main_thread::MainThreadRunner> main_thread;
  std::shared_ptr<commands::engine::EngineState> engine;
  // Filled by the setup step's hotkey hooks (program::add_setup_hooks).
  std::shared_ptr<program::ProgramHotkeys> hotkeys = std::make_shared<program::ProgramHotkeys>();
  // A dictation from the hotkey or a page to the pasted text; built with the commands.
  std::shared_ptr<program::ProgramDictation> dictation;
  // The local model's idle loop over the state's facade, once the background phase built it; the slot
  // is declared first so that it outlives the loop.
  std::shared_ptr<llm::FacadeSlot> llm_slot;
  std::shared_ptr<commands::llm::LocalLlmIdleLoop> llm_idle_loop;
};

ProgramWiring make_program_wiring(std::shared_ptr<core::Runtime> runtime,
                                  std::shared_ptr<commands::CommandTable> table,
                                  const platform::Platform& platform);

// The setup step's background phase: crash logger (installed as the runtime's and the command table's
// failure reporter), saved paste settings, the local model facade and the background gate's
// recording probe. Progress lines go to `out`.
void start_background_services(ProgramWiring& wiring, AppState& state, std::ostream* out);

// Builds the main-thread runner and the service handler into `state`, the paste run and the dictation
// wiring, and registers the commands.
void register_program_commands(ProgramWiring& wiring, platform::AppHost& host,
                               const platform::Platform& platform, const std::shared_ptr<AppState>& state);

// The program's steps for run events: an exit request that goes ahead ends a recording still running
// and stops the local model server (waiting at most 7 s); the final exit leaves an unread promised dictation
// on the clipboard as real data (waiting at most 1 s for the clipboard).
void on_run_event(ProgramWiring& wiring, AppState& state, const platform::RunEvent& event,
                  core::Clock& clock);

// Gives a launch the program's wiring: the hotkey setup hooks, the background services phase (progress
// lines to `out`), the run events and, once the application is built, the commands. A caller that
// needs more wraps the hooks set here.
void wire_launch(program::LaunchOptions& options, const std::shared_ptr<ProgramWiring>& wiring,
                 const platform::Platform& platform, std::ostream* out);

}  // namespace tivro::program
