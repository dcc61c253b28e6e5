#pragma once
// The end of a dictation in the running program: the stop pipeline over the application state, the
// loaded speech engine, the text passes and the clean-up on the local model, answered in the form the hotkey
// stop flow delivers.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/recording/hotkeys/stop_paste.h"
#include "app/commands/recording/stop.h"
#include "app/platform/app_host.h"
#include "app/platform/platform.h"
#include "app/program/dictation_cleanup.h"
#include "app/state/app_state.h"
#include "core/runtime.h"

namespace tivro::asr {
class AsrStreamingDecoder;
}

namespace tivro::program {

class ProgramStop {
 public:
  virtual ~ProgramStop() = default;
  // Ends the current dictation and returns what to deliver, or the error text the user sees.
  [[nodiscard]] virtual std::expected<commands::recording::hotkeys::StopOutcome,
                                      commands::recording::RecordingError>
  stop(std::optional<ToggleTriggerMode> trigger) = 0;
};

// Stops a decoder's capture without transcribing what it holds. Nothing to do without a decoder, or,
// when `only_while_recording`, with one that is not recording; the error is the decoder's own text.
[[nodiscard]] std::expected<void, commands::recording::RecordingError> stop_decoder_capture(
    const std::shared_ptr<asr::AsrStreamingDecoder>& decoder, bool only_while_recording);

std::shared_ptr<ProgramStop> make_program_stop(std::weak_ptr<AppState> state, platform::AppHandle app,
                                               const platform::Platform& platform,
                                               std::shared_ptr<core::Runtime> runtime,
                                               LocalCleanupOptions cleanup = {});

}  // namespace tivro::program
