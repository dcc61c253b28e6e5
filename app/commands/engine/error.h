#pragma once
// The one error of the engine commands: what failed, as a kind the caller branches on, and the text
// that reaches the page as it stands.

#include "core/expected.h"

namespace tivro::commands::engine {

enum class EngineErrorKind {
  Poisoned,        // a cell's lock was poisoned by a task that failed while holding it
  NotInitialized,  // a store, the catalog, the model loader or the engine registry is not set up yet
  NotFound,        // the model is not in the catalog or its files are not on disk
  Failed,          // a step failed: loading the catalog, building, loading or pre-warming the engine, a
                   // store operation
};
using EngineError = core::Error<EngineErrorKind>;

}  // namespace tivro::commands::engine
