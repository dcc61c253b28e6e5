#pragma once
// Pause and resume of the running recording: one shared flag that the recording audio task reads per
// chunk. Capture and decoders keep running; audio heard while paused is left out of the recording.

#include <expected>
#include <memory>
#include <string>

#include "app/commands/command_table.h"
#include "app/commands/recording/error.h"

namespace tivro {
class AppState;
}

namespace tivro::commands::recording {

// Both are idempotent and do not check that a recording runs (the next start clears the flag).
[[nodiscard]] std::expected<void, RecordingError> pause_recording(const AppState& state);
[[nodiscard]] std::expected<void, RecordingError> resume_recording(const AppState& state);

// pause_recording, resume_recording (async, no arguments).
void register_pause_commands(CommandTable& table, std::shared_ptr<AppState> state);

}  // namespace tivro::commands::recording
