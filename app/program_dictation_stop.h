#pragma once
// The end of a dictation in the running program: the stop pipeline over the application state, the
// loaded speech engine, the text passes and the clean-up on the local model, answered in the form the hotkey
// stop flow delivers.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/commands/recording/hotkeys/stop_paste.h"
#include "app/commands/recording/stop.h"
#include "app/platform/app_host.h"
#include "app/platform/platform.h"
#include "app/program_dictation_cleanup.h"
#include "core/runtime.h"

namespace tivro::program_dictation {

class ProgramStop {
 public:
  virtual ~ProgramStop() = default;
  // Ends the current dictation and returns what to deliver, or the error text the user sees.
  virtual std::expected<commands::recording::hotkeys::StopOutcome, std::string> stop(
      std::optional<commands::recording::ToggleTriggerMode> trigger) = 0;
};

std::shared_ptr<ProgramStop> make_program_stop(std::weak_ptr<AppState> state, platform::AppHandle app,
                                               const platform::Platform& platform,
                                               std::shared_ptr<core::Runtime> runtime,
                                               LocalCleanupOptions cleanup = {});

}  // namespace tivro::program_dictation
