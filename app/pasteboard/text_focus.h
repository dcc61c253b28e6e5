#pragma once
// Whether the focused element of an application can take text at all: after a paste that could not
// be verified, a focus that is plainly a button, list or window means the text did not land in a
// field, so the dictation stays on the clipboard and the paste card is shown.

#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/accessibility.h"

namespace tivro::pasteboard::text_focus {

struct FocusRead {
  bool readable = false;  // false: the focus could not be read (unknown)
  std::optional<std::string> role;
  std::optional<std::string> subrole;
};

// Blocking: reads the role of the focused element of `pid`.
FocusRead read_focus(platform::Accessibility& ax, std::int32_t pid);

// True only when the focus is positively known not to be a text input; an absent bundle id or an
// unreadable focus gives false.
bool focus_is_clearly_not_text(const std::optional<std::string>& bundle_id, const FocusRead& focus);

// The short label of a focus read for logs.
std::string describe(const FocusRead& focus);

}  // namespace tivro::pasteboard::text_focus
