#pragma once
// The error of the program's start-up: a kind that callers branch on and the message shown in the
// console, the log or the failure dialog word for word.

#include "core/expected.h"

namespace tivro::program {

enum class ProgramErrorKind {
  // The host manages no application state.
  StateMissing,
  // The model catalog could not be loaded, or its cell is poisoned.
  Catalog,
  // A subsystem the setup step starts could not start (tray, services handler, hotkey monitor).
  Subsystem,
  // The generated application context could not be built.
  Context,
};

using ProgramError = core::Error<ProgramErrorKind>;

}  // namespace tivro::program
