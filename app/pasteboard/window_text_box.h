#pragma once
// Before a paste into an application whose keyboard focus is plainly not in a text field (a sidebar,
// a button), the focus moves to the one main text box of its window, so the Command-V lands; a user
// who switches applications meanwhile stops the paste.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/accessibility.h"
#include "app/platform/workspace.h"
#include "core/runtime.h"

namespace tivro::pasteboard {

enum class TextBoxTargeting { NotAttempted, Proceed, TargetLost };
enum class TextBoxFocusOutcome { UserSwitchedApp, UserMovedFocus, Refused, Unconfirmed, Confirmed };
const char* text_box_focus_outcome_name(TextBoxFocusOutcome outcome);

inline constexpr std::chrono::milliseconds kTextBoxSearchLimit{900};
inline constexpr std::chrono::milliseconds kFocusCheckInterval{25};
inline constexpr int kFocusChecks = 6;

// The frontmost application (with a bundle id) is `pid`.
bool target_still_frontmost(platform::Workspace& workspace, std::int32_t pid);

TextBoxTargeting focus_window_text_box(core::Runtime& runtime, platform::Accessibility& ax,
                                       platform::Workspace& workspace, std::optional<std::int32_t> pid,
                                       const std::optional<std::string>& bundle_id);

}  // namespace tivro::pasteboard
