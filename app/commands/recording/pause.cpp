#include "app/commands/recording/pause.h"

#include "app/state/app_state.h"
#include "core/log.h"

namespace tivro::commands::recording {
namespace {

std::expected<void, std::string> set_paused(const AppState& state, bool paused) {
  auto flag = state.capture.recording_paused.lock();
  if (flag.poisoned()) return std::unexpected(std::string("poisoned lock: another task failed inside"));
  *flag = paused;
  return {};
}

}  // namespace

std::expected<void, std::string> pause_recording(const AppState& state) {
  core::log::get("tivro::commands::recording::pause")->info("Pausing recording...");
  return set_paused(state, true);
}

std::expected<void, std::string> resume_recording(const AppState& state) {
  core::log::get("tivro::commands::recording::pause")->info("Resuming recording...");
  return set_paused(state, false);
}

void register_pause_commands(CommandTable& table, std::shared_ptr<AppState> state) {
  table.add_async("pause_recording", [state] { return pause_recording(*state); });
  table.add_async("resume_recording", [state] { return resume_recording(*state); });
}

}  // namespace tivro::commands::recording
