#pragma once
// A hotkey start that did not lead to a recording (refused, failed or aborted by a cancel) brings
// the hotkey side back to idle, so the next hands-free press is a start again.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/commands/recording/error.h"
#include "app/commands/recording/hotkeys/registration.h"

namespace tivro::commands::recording::hotkeys {

struct FailedStartResetDeps {
  ToggleRuntimeSlot* toggle_slot = nullptr;
  // Mirrors the recording flag into the unified monitor's toggle state.
  std::function<std::expected<void, RecordingError>(bool recording, std::string_view reason)>
      sync_unified_hotkey_toggle;
  // Broadcasts an idle recording state with the current duration (0 when unreadable).
  std::function<void()> broadcast_idle;
};

// The unified monitor's toggle flag set through its holder; the least the recording state mirror does.
[[nodiscard]] std::expected<void, RecordingError> sync_unified_hotkey_toggle(
    hotkey::UnifiedHotkeyState& unified, bool recording);

void reset_toggle_runtime_after_failed_start(const FailedStartResetDeps& deps, std::string_view reason);
void abort_in_flight_toggle_start(const FailedStartResetDeps& deps);

}  // namespace tivro::commands::recording::hotkeys
