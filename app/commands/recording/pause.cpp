#include "app/commands/recording/pause.h"

#include "app/state/app_state.h"
#include "core/log.h"

namespace tivro::commands::recording {
namespace {

std::expected<void, RecordingError> set_paused(const AppState& state, bool paused) {
  auto flag = state.capture.recording_paused.lock();
  if (flag.poisoned())
    return core::fail(RecordingErrorKind::Internal, "poisoned lock: another task failed inside");
  *flag = paused;
  return {};
}

// The pages receive the message as the command's error text.
std::expected<void, std::string> answer(std::expected<void, RecordingError> result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  return {};
}

}  // namespace

std::expected<void, RecordingError> pause_recording(const AppState& state) {
  core::log::get("tivro::commands::recording::pause")->info("Pausing recording...");
  return set_paused(state, true);
}

std::expected<void, RecordingError> resume_recording(const AppState& state) {
  core::log::get("tivro::commands::recording::pause")->info("Resuming recording...");
  return set_paused(state, false);
}

void register_pause_commands(CommandTable& table, std::shared_ptr<AppState> state) {
  table.add_async("pause_recording", [state] { return answer(pause_recording(*state)); });
  table.add_async("resume_recording", [state] { return answer(resume_recording(*state)); });
}

}  // namespace tivro::commands::recording
