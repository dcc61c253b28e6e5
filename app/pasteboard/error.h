#pragma once
// The one error of paste delivery: what failed, as a kind the caller branches on, and the text that
// goes to the log or the page as it stands.

#include <expected>
#include <string>
#include <utility>

#include "core/expected.h"

namespace tivro::pasteboard {

enum class PasteErrorKind {
  Raised,         // the platform object runtime raised an exception inside the call
  Clipboard,      // the clipboard could not be read, written or restored, or would not hold still
  SnapshotLimit,  // the user's clipboard is larger than a snapshot may keep
  KeyEvent,       // a synthetic key event could not be made or posted
  Accessibility,  // the accessibility interface could not read or change the target
  NoTarget,       // no application, process or element to act on
  TimedOut,       // a desktop read or the direct insertion passed its time limit
  Task,           // the background task that ran the work failed or never ran
  Preferences,    // the preferences file could not be read or written
  Overlay,        // the notice overlay or its page event could not be shown
};
using PasteError = core::Error<PasteErrorKind>;

// The text of a runtime_try failure (the platform object runtime raised) as a paste error.
inline PasteError raised(std::string message) {
  return PasteError{PasteErrorKind::Raised, std::move(message)};
}

// Flattens runtime_try around a closure that answers a paste result itself.
template <class T>
std::expected<T, PasteError> guarded(std::expected<std::expected<T, PasteError>, std::string> result) {
  if (!result) return std::unexpected(raised(std::move(result.error())));
  return std::move(*result);
}

}  // namespace tivro::pasteboard
