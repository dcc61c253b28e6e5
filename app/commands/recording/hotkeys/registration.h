#pragma once
// The user's recording shortcuts turned into live registrations, kept consistent across the two back
// ends: the unified hotkey monitor (Fn, F13-F20 and modifier-only shortcuts, which need raw key
// events) and the toggle hotkey runtime (ordinary shortcuts through the system's global shortcut
// facility). A registration either leaves the new shortcuts in both, or restores the previous ones.
// Also: capturing a new shortcut for the settings page, and mirroring the recording state.

#include <any>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/state_cell.h"
#include "app/commands/recording/error.h"
#include "app/hotkey/monitor.h"
#include "app/hotkey/types.h"
#include "app/hotkey/unified_monitor.h"
#include "app/toggle_hotkey.h"

namespace tivro::commands::recording::hotkeys {

using hotkey::HotkeyCommandErrorPayload;
using HotkeyResult = std::expected<void, HotkeyCommandErrorPayload>;
using ToggleRuntimeSlot = LockCell<std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime>>;

// The capture waits less than the main-thread runner (5 s), so a shortcut captured near the limit is
// answered instead of being lost to the runner's time-out.
inline constexpr std::chrono::milliseconds kCaptureLimit{4500};

// What registration needs of the application.
struct RegistrationDeps {
  ToggleRuntimeSlot* toggle_slot = nullptr;
  hotkey::UnifiedHotkeyState* unified = nullptr;
  std::function<std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime>()> create_runtime;
  // The permission-maintenance guard, held while it lives; none when maintenance is refused.
  std::function<std::optional<std::any>()> begin_permission_maintenance;
  std::function<bool()> accessibility_granted;     // checked without prompting
  std::function<bool()> input_monitoring_granted;  // may listen to keyboard events
  // Whether the dictation recorder is recording or processing; false when it cannot be read.
  std::function<bool()> recording_active;
};

struct RecordingHotkeyRoute {
  std::optional<std::string> carbon_hold;
  std::optional<std::string> unified_toggle;
  std::optional<std::string> unified_hold;
  bool needs_unified = false;
  bool needs_carbon = false;
  bool operator==(const RecordingHotkeyRoute&) const = default;
};

bool hotkey_needs_unified_monitor(std::string_view hotkey);
RecordingHotkeyRoute resolve_recording_hotkey_route(const std::string& toggle,
                                                    const std::optional<std::string>& hold);

[[nodiscard]] HotkeyResult register_recording_hotkeys_inner(const RegistrationDeps& deps,
                                                            const hotkey::HotkeyAppHandle& app,
                                                            const std::string& toggle,
                                                            const std::optional<std::string>& hold,
                                                            const std::optional<std::string>& agent);
[[nodiscard]] HotkeyResult register_toggle_hotkey_with_string_inner(const RegistrationDeps& deps,
                                                                    const hotkey::HotkeyAppHandle& app,
                                                                    const std::string& toggle);

[[nodiscard]] HotkeyResult enable_unified_recording_hotkeys(hotkey::HotkeyMonitor& monitor,
                                                            const hotkey::HotkeyAppHandle& app,
                                                            const std::optional<std::string>& toggle,
                                                            const std::optional<std::string>& hold);

using PreviousRegistration = std::optional<std::pair<std::string, std::optional<std::string>>>;
void restore_previous_recording_hotkeys(toggle_hotkey::ToggleHotkeyRuntime& runtime,
                                        hotkey::HotkeyMonitor& monitor, const hotkey::HotkeyAppHandle& app,
                                        PreviousRegistration previous, bool active_snapshot);

[[nodiscard]] std::expected<std::string, HotkeyCommandErrorPayload> capture_hotkey_with_monitor(
    hotkey::HotkeyMonitor& monitor, const hotkey::HotkeyAppHandle& app, std::chrono::milliseconds limit);
[[nodiscard]] std::expected<std::string, HotkeyCommandErrorPayload> capture_hotkey_on_main(
    const RegistrationDeps& deps, const hotkey::HotkeyAppHandle& app);

[[nodiscard]] std::expected<void, RecordingError> sync_toggle_runtime_state(ToggleRuntimeSlot& slot,
                                                                            bool recording);

}  // namespace tivro::commands::recording::hotkeys
