#include "app/commands/recording/hotkeys/failed_start_reset.h"

#include "core/log.h"

namespace tivro::commands::recording::hotkeys {

std::expected<void, RecordingError> sync_unified_hotkey_toggle(hotkey::UnifiedHotkeyState& unified,
                                                               bool recording) {
  return unified.with_monitor([&](hotkey::HotkeyMonitor* monitor) -> std::expected<void, RecordingError> {
    if (!monitor) return core::fail(RecordingErrorKind::Interface, "Unified hotkey monitor not available");
    monitor->set_toggle_active(recording);
    return {};
  });
}

void reset_toggle_runtime_after_failed_start(const FailedStartResetDeps& deps, std::string_view reason) {
  auto log = core::log::get("tivro::commands::recording::hotkeys");
  if (auto r = sync_toggle_runtime_state(*deps.toggle_slot, false); !r) {
    log->warn("⚠️ Failed to sync toggle runtime state after blocked/failed start: {}", r.error().message);
  }
  if (auto r = deps.sync_unified_hotkey_toggle(false, reason); !r) {
    log->warn("⚠️ Failed to sync unified toggle state after blocked/failed start: {}", r.error().message);
  }
}

void abort_in_flight_toggle_start(const FailedStartResetDeps& deps) {
  reset_toggle_runtime_after_failed_start(deps, "toggle-start aborted by cancel");
  if (deps.broadcast_idle) deps.broadcast_idle();
}

}  // namespace tivro::commands::recording::hotkeys
