#pragma once
// Whether the focused element of an application can take text at all: after a paste that could not
// be verified, a focus that is plainly a button, list or window means the text did not land in a
// field, so the dictation stays on the clipboard and the paste card is shown.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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

// The one main text box of an application's focused window, with the focused element seen when it
// was found.
class WindowTextBox {
 public:
  WindowTextBox(platform::Accessibility& ax, platform::AxElement box,
                std::optional<platform::AxElement> seen_focus)
      : ax_(&ax), box_(box), seen_focus_(seen_focus) {}
  // The application's focused element is still the one seen at search time.
  bool focus_unchanged() const;
  // Asks the platform to put the keyboard focus on the box.
  bool focus() const;
  bool has_focus() const;
  const platform::AxElement& element() const { return box_; }

 private:
  platform::Accessibility* ax_;
  platform::AxElement box_;
  std::optional<platform::AxElement> seen_focus_;
};

struct NoSingleTextBox {
  std::size_t candidates = 0;
  bool complete = false;
  std::size_t visited = 0;
};
struct SearchNotNeeded {};
using WindowTextBoxSearch = std::variant<SearchNotNeeded, WindowTextBox, NoSingleTextBox>;

// The most elements one search visits: a huge window is left alone rather than walked for long.
inline constexpr std::size_t kMaxVisitedElements = 4000;

// Blocking. Not needed while the focus is not clearly a non-text element; otherwise walks the focused
// window (or the first window) for editable text boxes and answers the box when there is exactly one.
WindowTextBoxSearch find_window_text_box(platform::Accessibility& ax, std::int32_t pid,
                                         const std::optional<std::string>& bundle_id);

// The short label of a focus read for logs.
std::string describe(const FocusRead& focus);

}  // namespace tivro::pasteboard::text_focus
