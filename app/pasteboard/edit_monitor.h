#pragma once
// Reading and changing the focused text control of the frontmost application through the
// accessibility interface: the snapshot used to verify a paste, and the direct insertion that
// replaces the selection with a text. (The edit monitor that follows the user's edits after a paste
// builds on these reads.)

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/pasteboard/error.h"
#include "app/pasteboard/verification.h"
#include "app/platform/accessibility.h"
#include "app/platform/workspace.h"

namespace tivro::pasteboard::edit_monitor {

// Nothing when there is no frontmost application, no focused element or no readable value.
std::optional<FocusedControlSnapshot> read_focused_control_snapshot(platform::Accessibility& ax,
                                                                    platform::Workspace& workspace);

struct ReplaceOutcome {
  bool applied = false;
  std::string baseline;  // the value before the insertion
};

// Replaces the focused element's selection with `text` after checking that the element belongs to
// the expected process; without an expected pid nothing is inserted (the element could belong to
// any application that happens to be in front).
[[nodiscard]] std::expected<ReplaceOutcome, PasteError> replace_focused_selection(
    platform::Accessibility& ax, platform::Workspace& workspace, const std::string& text,
    std::optional<std::int32_t> expected_pid);

}  // namespace tivro::pasteboard::edit_monitor
