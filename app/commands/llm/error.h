#pragma once
// The one error of the language-model commands: what failed, as a kind the caller branches on, and the
// text that goes to the log as it stands.

#include "core/expected.h"

namespace tivro::commands::llm {

enum class LlmCommandErrorKind {
  ModelSwitch,  // the local model server would not take the route's model or draft
  Presets,      // the style presets could not be loaded or are not available
};
using LlmCommandError = core::Error<LlmCommandErrorKind>;

}  // namespace tivro::commands::llm
