#pragma once
// The one error of the hotkey machinery: what failed, as a kind the caller branches on, and the text
// that goes to the log or the page as it stands.

#include "core/expected.h"

namespace tivro::hotkey {

enum class HotkeyErrorKind {
  SourceFailed,  // a keyboard source (event tap or HID manager) could not be created or started
  TimedOut,      // the monitor did not come up, or no combination was pressed, within the limit
  Conflict,      // the combination is bound to another action already
  Recording,     // the recording commands' toggle entry failed
  Feedback,      // the start cue or the notch overlay could not be shown
};
using HotkeyError = core::Error<HotkeyErrorKind>;

}  // namespace tivro::hotkey
