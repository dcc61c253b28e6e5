#pragma once
// The decisions of the shared hotkey handler that need a short wait and a second look, run as
// detached tasks on the runtime: the hold-release confirmation (40 ms), the backend fallbacks that
// enter the toggle start or stop entry themselves when the page did not act (120 ms after a hold,
// 200 ms after a hands-free press), the Agent start and the Agent's deferred restart.

#include <chrono>
#include <string>

#include "app/hotkey/monitor.h"
#include "app/hotkey/services.h"

namespace tivro::hotkey {

inline constexpr std::chrono::milliseconds kHoldReleaseConfirmDelay{40};
inline constexpr std::chrono::milliseconds kHoldFallbackDelay{120};
inline constexpr std::chrono::milliseconds kToggleFallbackDelay{200};
inline constexpr std::chrono::milliseconds kAgentDeferredRestartWait{750};
inline constexpr std::chrono::milliseconds kAgentDeferredRestartPoll{10};

struct BackendSnapshot {
  bool is_recording = false;
  bool is_processing = false;
  bool has_active_session = false;
  bool frontend_acknowledged = false;
};
BackendSnapshot read_backend_snapshot(HotkeyBackend& backend);

// Not recording, not processing and no session open; an unreadable status counts as busy.
bool backend_is_idle(HotkeyBackend& backend);

// Stops the hold recording once the hold chord is still released 40 ms after `context`'s release.
void spawn_hold_release_confirmation(const UnifiedHotkeyContext& context, const HotkeyServices& services,
                                     std::string hold_combo, std::string source);
void schedule_hold_fallback(const HotkeyServices& services, bool start);
void schedule_toggle_fallback(const HotkeyServices& services, bool start);

// Prepares the state for an Agent recording and starts the Agent start task.
void start_agent_from_hotkey(const HotkeyServices& services);

// Retries an Agent press suppressed by a toggle start in flight once that start has ended. The
// caller has set the services' AGENT_DEFERRED_RESTART_PENDING; the task clears it on every exit.
void spawn_agent_deferred_restart(const UnifiedHotkeyContext& context, const HotkeyServices& services,
                                  std::string combo, std::string source);

}  // namespace tivro::hotkey
