#pragma once
// A dictation in the running program, from the hotkey to the pasted text: the dictation start's
// services, the hotkey start and stop flows over the application state, the program's stop and the
// paste run, behind the recording command surface whose entries the pages and the hotkey path call.

#include <memory>

#include "app/commands/command_table.h"
#include "app/commands/recording/command_surface.h"
#include "app/hotkey/monitor.h"
#include "app/platform/app_host.h"
#include "app/platform/platform.h"
#include "app/program/dictation_hotkeys.h"
#include "app/program/dictation_stop.h"
#include "app/program/focus_checkpoints.h"
#include "app/program/hotkeys.h"
#include "app/program/paste.h"
#include "app/state/app_state.h"
#include "core/runtime.h"

namespace tivro::program {

// Everything one program's dictations run on, kept together for the life of the program. The state
// is held strongly; the hotkey path reaches this object only weakly, so the state (which holds the
// hotkey monitor) never keeps it alive.
struct ProgramDictation {
  std::shared_ptr<AppState> state;
  std::shared_ptr<core::Runtime> runtime;
  std::shared_ptr<commands::recording::StartServices> start_services;
  std::shared_ptr<ProgramStop> stop;
  std::unique_ptr<ProgramFocusSurface> focus;
  std::unique_ptr<hk::FocusCheckpointLogger> checkpoints;
  std::unique_ptr<StateHotkeyStartServices> start_flow_services;
  std::unique_ptr<StateHotkeyStopServices> stop_flow_services;
  std::unique_ptr<PasteDeliveryServices> delivery;  // none without a paste run
  hk::StopTimingsRecord stop_timings{"stop_timings"};
  hk::StopTailDeps tail;
  std::shared_ptr<commands::recording::command_surface::SurfaceEnvironment> surface;
};

// Builds the dictation wiring over the state, the host, the platform and the paste objects (the paste
// run when there is one). `hotkey_app` is where stop diagnostics go (may be null).
std::shared_ptr<ProgramDictation> make_program_dictation(std::shared_ptr<AppState> state,
                                                         platform::AppHost& host,
                                                         const platform::Platform& platform,
                                                         std::shared_ptr<core::Runtime> runtime,
                                                         const program::ProgramPaste& paste,
                                                         hotkey::HotkeyAppHandle hotkey_app);

// The program is quitting: a recording still running is ended, so its microphone and tasks stop.
void end_recording_for_exit(ProgramDictation& dictation);

// Registers the recording commands ("start_recording" and the toggle start and stop entries) and
// points the hotkey path's toggle entries at them.
void register_dictation_commands(commands::CommandTable& table,
                                 const std::shared_ptr<ProgramDictation>& dictation,
                                 program::ToggleEntries& entries);

}  // namespace tivro::program
