#pragma once
// The exit path's stop of the local model server: the facade's shutdown runs on a task of its own
// and the caller waits for it at most `limit` (7 s by default). On this path an open stream is
// cancelled rather than refusing, so the program never quits with the server still running.

#include <chrono>

#include "app/llm/local_orchestrator.h"
#include "app/state_cell.h"
#include "core/runtime.h"

namespace tivro::llm {

// True when the server was stopped (or there was nothing to stop) within the limit.
bool shutdown_local_models_for_exit(FacadeSlot& facade, core::Runtime& runtime,
                                    std::chrono::milliseconds limit = std::chrono::seconds(7));

// The same for the facade held in the application state's cell (empty: nothing to stop). The task
// keeps its own handle on the cell, so a caller that stops waiting leaves nothing dangling.
bool shutdown_local_models_for_exit(const LockCell<std::shared_ptr<SidecarLlmOrchestrator>>& facade,
                                    core::Runtime& runtime,
                                    std::chrono::milliseconds limit = std::chrono::seconds(7));

}  // namespace tivro::llm
