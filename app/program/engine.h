#pragma once
// Speech engine initialisation in the running program: one engine state over the application state's
// cells, shared by every call so initialisations run one at a time, and the command that uses it.

#include <filesystem>
#include <iosfwd>
#include <memory>

#include "app/commands/command_table.h"
#include "app/commands/engine/initialize.h"
#include "app/state/app_state.h"
#include "core/runtime.h"

namespace tivro::program {

// Start-up: the speech model loader over <data>/models (created) into `model_loader`, and the engine
// registry with the built-in engines into `engine_registry` when it is empty. Failures go to `err`.
void prepare_engine_members(asr::RecognitionCells& cells, const std::filesystem::path& data_dir,
                            std::ostream* err);

// The engine state over `state`'s cells, with one initialisation lock, the program's exit flag
// (`shutting_down`) and the speech-model keepalive's activity mark.
std::shared_ptr<commands::engine::EngineState> make_engine_state(AppState& state);

// "initialize_engine" {modelId}: asynchronous; failures are the payload "engine_initialize_failed".
// "get_local_asr_preparation_eligibility" {modelId}.
void register_engine_commands(commands::CommandTable& table,
                              std::shared_ptr<commands::engine::EngineState> engine, core::Runtime& runtime);

}  // namespace tivro::program
