#pragma once
// Accessibility functions shared by focus restore, paste delivery and focus inspection: turning on
// manual accessibility for the applications that need it before they expose their tree, reasserting
// keyboard focus inside an application, and pasting through an application's own Paste menu item
// (found by its Command-V key equivalent, so it works in every interface language). Failures are
// values; nothing is logged here.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/platform/accessibility.h"
#include "core/expected.h"

namespace tivro::utils::accessibility {

// NoApplication: the system made no element for the process. Refused: the application answered that
// it does not take the request (the attribute is unsupported or it cannot complete). Failed: another
// failing status; the message carries it.
enum class AccessibilityErrorKind { NoApplication, Refused, Failed };
using AccessibilityError = core::Error<AccessibilityErrorKind>;

// Applications that expose their accessibility tree only once "AXManualAccessibility" is set.
// An entry also covers every bundle id that begins with it.
inline constexpr std::array<std::string_view, 24> kManualAccessibilityApps = {
    "com.tinyspeck.slackmacgap",
    "com.slack",
    "com.slack.Slack",
    "com.microsoft.VSCode",
    "com.microsoft.VSCodeInsiders",
    "notion.id",
    "com.microsoft.Word",
    "com.microsoft.Excel",
    "com.microsoft.Powerpoint",
    "com.microsoft.onenote.mac",
    "com.microsoft.onenote",
    "com.microsoft.Outlook",
    "com.microsoft.teams",
    "com.microsoft.teams2",
    "com.google.Chrome",
    "com.microsoft.edgemac",
    "com.apple.Safari",
    "com.apple.SafariTechnologyPreview",
    "com.brave.Browser",
    "com.todesktop",
    "com.cursor",
    "com.codeium.windsurf",
    "com.google.antigravity",
    "com.openai.codex",
};

enum class ManualAccessibilityOutcome : std::uint8_t {
  Toggled = 0,         // the attribute was set
  FailedToToggle = 1,  // try again next time
  NotApplicable = 2,   // not in the table
  Unsupported = 3,     // the application rejects the attribute
};
std::string_view outcome_name(ManualAccessibilityOutcome outcome);

// Outcomes by bundle id (NotApplicable, Unsupported) or by "{bundle id}#{pid}" (Toggled, so a new
// process of the same application is set again). The application state holds one for the process.
struct ManualAccessibilityCache {
  std::mutex mutex;
  std::unordered_map<std::string, ManualAccessibilityOutcome> entries;
};

bool needs_manual_accessibility(std::string_view bundle_id);
// None when no application element is made, else the status of the set.
std::optional<platform::AxError> set_manual_accessibility(platform::Accessibility& ax, std::int32_t pid);
// True when the attribute was set now, false when the application does not need it.
[[nodiscard]] std::expected<bool, AccessibilityError> ensure_manual_accessibility(platform::Accessibility& ax,
                                                                                  std::string_view bundle_id,
                                                                                  std::int32_t pid);
ManualAccessibilityOutcome ensure_manual_accessibility_cached(platform::Accessibility& ax,
                                                              ManualAccessibilityCache& cache,
                                                              std::string_view bundle_id, std::int32_t pid);
// True when focus was reasserted on the application's focused element, false when that is not possible.
[[nodiscard]] std::expected<bool, AccessibilityError> reassert_keyboard_focus(platform::Accessibility& ax,
                                                                              std::int32_t pid);
[[nodiscard]] std::expected<std::optional<std::string>, AccessibilityError> copy_string_attribute(
    platform::Accessibility& ax, const platform::AxElement& element, std::string_view name);
// Depth-first search (menu bar at depth 0, six levels at most) for the item with Command-V alone.
[[nodiscard]] std::expected<std::optional<platform::AxElement>, AccessibilityError> find_paste_menu_item(
    platform::Accessibility& ax, const platform::AxElement& element, int depth);
// Presses the application's Paste menu item; answers its title ("Paste" when it has none), none when
// no paste happened. `note_paste_keystroke` is told just before the press, so clipboard restore can
// tell the paste was consumed.
[[nodiscard]] std::expected<std::optional<std::string>, AccessibilityError> perform_menu_item_paste(
    platform::Accessibility& ax, std::int32_t pid, const std::function<void()>& note_paste_keystroke = {});

}  // namespace tivro::utils::accessibility
