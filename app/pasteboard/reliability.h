#pragma once
// Applications whose focused text field cannot be read reliably through the accessibility interface
// before and after a paste, and the applications that expose their tree only on request.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/pasteboard/error.h"

namespace tivro::pasteboard {

bool focused_snapshot_likely_unavailable(const std::optional<std::string>& bundle_id,
                                         const std::optional<std::string>& app_name);
bool claude_desktop_snapshot_verification_unavailable(const std::optional<std::string>& bundle_id);
bool paste_snapshot_verification_likely_unavailable(const std::optional<std::string>& bundle_id,
                                                    const std::optional<std::string>& app_name);
bool should_start_focused_before_capture(bool auto_paste_intent, bool target_settled,
                                         const std::optional<std::string>& bundle_id);

// Sets AXManualAccessibility on the application when it is one of the applications that need it;
// returns whether it did, or the accessibility error.
using EnsureManualAccessibility =
    std::function<std::expected<bool, PasteError>(std::string_view bundle_id, std::int32_t pid)>;

// Calls `ensure` for a target with a bundle id and a pid and logs the outcome; never fails.
void ensure_manual_accessibility_if_needed(const std::optional<std::string>& app_name,
                                           const std::optional<std::string>& bundle_id,
                                           std::optional<std::int32_t> pid,
                                           const EnsureManualAccessibility& ensure);

}  // namespace tivro::pasteboard
