#pragma once
// Local model servers in the running program: the facade built into the application state at
// start-up, the background gate's recording probe, and the bounded stop on the exit path.

#include <chrono>
#include <filesystem>

#include "app/llm/background_slot.h"
#include "app/state/app_state.h"
#include "core/runtime.h"

namespace tivro::program {

// Builds the facade (models in <data>/llm-models, the server's process id recorded in
// <data>/llm-server.pid so a later run can stop a server left behind) into the state's slot when the
// slot is empty. No server starts here.
void start_local_models(AppState& state, core::Runtime& runtime, const std::filesystem::path& data_dir,
                        llm::BackgroundLlmGate& gate = llm::background_llm_gate());

// Lets `gate` hold background work back while the state records a recording.
void install_recording_probe(const RecordingSessionCells& session,
                             llm::BackgroundLlmGate& gate = llm::background_llm_gate());

// Exit path: stops the local model server on the thread "tivro-llm-shutdown", waiting at most `limit`
// on `clock`; true when it stopped (or nothing ran) in time.
bool shutdown_for_exit(const llm::LanguageModelCells& cells, core::Clock& clock,
                       std::chrono::milliseconds limit = std::chrono::seconds(7));

}  // namespace tivro::program
