#pragma once
// The one error of the recording commands (start, stop, cancel, pause, the hotkey flows and the
// services they call): a kind that callers branch on and the message that the page or the log shows
// word for word.

#include "core/expected.h"

namespace tivro::commands::recording {

enum class RecordingErrorKind {
  // Another capture holds the microphone: the capture gate or slot is taken, or a meeting refuses it.
  Busy,
  // The arguments of a recording command could not be read.
  InvalidRequest,
  // The microphone: access refused, it could not start, or its capture broke off while recording.
  Capture,
  // The account changed (or is changing) under the recording; nothing of it may be kept.
  AccountSwitching,
  // A speech or language engine failed: a decoder, the recovery model, the local language model.
  Engine,
  // A store the recording reads could not serve it (history, dictionary, smart inserts).
  Storage,
  // The text could not be handed over: clipboard, paste settings, paste.
  Delivery,
  // A window, an overlay or the hotkey machinery could not be reached or refused the operation.
  Interface,
  // The program's own state failed: a poisoned lock, the state or a flow gone.
  Internal,
};

using RecordingError = core::Error<RecordingErrorKind>;

}  // namespace tivro::commands::recording
