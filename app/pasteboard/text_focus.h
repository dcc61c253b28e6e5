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

// What the search below a non-text focused element found: an editable descendant, none, a budget
// used up before the end, or no answer (not searched, or an element that could not be judged).
enum class TextBelow { Found, NotFound, Exhausted, Unknown };

struct FocusRead {
  enum class Kind { Unreadable, NoFocus, Element };
  Kind kind = Kind::Unreadable;  // the default: nothing could be read (unknown)
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  bool value_settable = false;
  bool selection_settable = false;
  std::size_t child_count = 0;
  TextBelow text_below = TextBelow::Unknown;
};

// The most descendants of a non-text focused element searched for an editable one.
inline constexpr std::size_t kTextBelowBudget = 400;

// Blocking: reads the focused element of `pid` with its role, whether its value and text selection
// can be set, its children, and (for a role that holds no text itself) whether an editable element
// lies below it.
FocusRead read_focus(platform::Accessibility& ax, std::int32_t pid);

// True only when the focus is positively known not to be a text input: a button, list or group with
// nothing editable below it, Finder with nothing focused, or the page of an assistant chat
// application. An absent bundle id, a terminal or remote-desktop application (whose text surface
// says nothing about itself) or an unreadable focus gives false.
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
inline constexpr std::size_t kMaxVisitedElements = 2500;

// Blocking. Not needed while the focus is not clearly a non-text element; otherwise walks the focused
// element's window for text boxes and answers the one usable multi-line text box (enabled, value
// settable, not a password or search field) when there is exactly one. An open sheet, an element that
// cannot be read or the element limit ends the walk without an answer.
WindowTextBoxSearch find_window_text_box(platform::Accessibility& ax, std::int32_t pid,
                                         const std::optional<std::string>& bundle_id);

// The short label of a focus read for logs.
std::string describe(const FocusRead& focus);

}  // namespace tivro::pasteboard::text_focus
