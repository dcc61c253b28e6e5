#include "app/program/llm.h"

#include "app/commands/llm/request_assembly.h"
#include "app/llm/exit_shutdown.h"
#include "app/llm/server_pid_file.h"
#include "core/log.h"

namespace tivro::program {

void start_local_models(AppState& state, core::Runtime& runtime, const std::filesystem::path& data_dir,
                        llm::BackgroundLlmGate& gate) {
  auto slot = state.llm.llm_orchestrator.lock();
  if (slot.poisoned()) {
    core::log::get("tivro::setup")->warn("Local model slot poisoned at start-up; taking it over");
    slot.clear_poison();
  }
  if (*slot) return;
  llm::OrchestratorDeps deps;
  deps.clock = &state.clock();
  deps.runtime = &runtime;
  deps.gate = &gate;
  deps.server_options.pid_file = data_dir / std::string(llm::kServerPidFileName);
  *slot = std::make_shared<llm::SidecarLlmOrchestrator>(commands::llm::local_llm_models_dir(data_dir),
                                                        std::move(deps));
}

void install_recording_probe(const RecordingSessionCells& session, llm::BackgroundLlmGate& gate) {
  gate.set_recording_probe([recording = session.recording_state] {
    auto s = recording.lock();
    return s->is_recording;
  });
}

bool shutdown_for_exit(const llm::LanguageModelCells& cells, core::Clock& clock,
                       std::chrono::milliseconds limit) {
  return llm::shutdown_local_models_for_exit(cells.llm_orchestrator, clock, limit);
}

}  // namespace tivro::program
