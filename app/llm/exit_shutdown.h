#pragma once
// The exit path's stop of the local model server: the facade's shutdown runs on a task of its own
// and the caller waits for it at most `limit` (7 s by default). On this path an open stream is
// cancelled rather than refusing, so the program never quits with the server still running.

#include <chrono>

#include "app/base/state_cell.h"
#include "app/llm/local_orchestrator.h"
#include "core/runtime.h"

namespace tivro::llm {

// True when the server was stopped (or there was nothing to stop) within the limit.
bool shutdown_local_models_for_exit(FacadeSlot& facade, core::Runtime& runtime,
                                    std::chrono::milliseconds limit = std::chrono::seconds(7));

// The same for the facade held in the application state's cell (empty: nothing to stop): the stop
// runs on a detached thread "tivro-llm-shutdown" holding its own handle on the cell, and the caller
// waits for it at most `limit` on `clock` ("Timed out waiting for LLM cleanup on exit" past that; the
// thread then ends on its own, or with the process).
bool shutdown_local_models_for_exit(const LockCell<std::shared_ptr<SidecarLlmOrchestrator>>& facade,
                                    core::Clock& clock,
                                    std::chrono::milliseconds limit = std::chrono::seconds(7));

}  // namespace tivro::llm
