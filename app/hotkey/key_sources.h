#pragma once
// The two keyboard inputs of the unified hotkey monitor. The event-tap source sees every key event
// before the focused application, keeps the key state, hands each transition to the shared handler
// and swallows the events of the configured hotkeys; the HID source detects the Fn key at hardware
// level and feeds the same state and handler, observing only.

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/hotkey/monitor.h"
#include "app/platform/hid_keyboard.h"
#include "app/platform/key_event_tap.h"

namespace tivro::hotkey {

inline constexpr std::int64_t kEscapeKeyCode = 53;
inline constexpr std::int64_t kFnKeyCode = 63;
inline constexpr std::uint32_t kHidEscapeUsage = 0x29;

// Start-up state the monitor shares with its source threads, behind one lock so that the monitor can
// wait for all of it at once.
struct SourceStartup {
  bool cg_ready = false;                     // the event-tap thread is listening
  bool hid_ready = false;                    // the HID thread is listening
  std::optional<std::string> startup_error;  // the first error stored wins
  bool monitoring_active = false;
};

// What the monitor hands a source thread when it spawns it.
struct KeySourceHandles {
  std::shared_ptr<UnifiedHotkeyContext> context;
  SharedHotkeyHandler handler;
  std::shared_ptr<Guarded<SourceStartup>> startup = std::make_shared<Guarded<SourceStartup>>();
};

// Thread bodies; each returns when the source cannot start or `stop` is requested.
void run_event_tap_thread(platform::KeyEventTap& taps, KeySourceHandles handles, std::stop_token stop);
void run_hid_thread(platform::HidKeyboard& hid, KeySourceHandles handles, std::stop_token stop);

// One event of the tap; `port` is the tap itself once created, for re-enabling it.
platform::TapVerdict handle_tap_event(const KeySourceHandles& handles, std::int64_t own_pid,
                                      platform::EventTap* port, const platform::CgKeyEvent& event);
// One value of the HID manager.
void handle_hid_value(const KeySourceHandles& handles, const platform::HidInputValue& value);

// Whether the transition from `previous` to `current` belongs to a configured hold or toggle hotkey
// (or is a bare Escape during a toggle recording) and must not reach the focused application. The
// event tap swallows a release only when, besides, the press of that key was swallowed (see
// SwallowedPresses).
bool should_consume(UnifiedHotkeyContext& context, const UnifiedKeyState& previous,
                    const UnifiedKeyState& current, bool is_press);
bool is_bare_escape(const UnifiedKeyState& state, bool armed);
bool is_fn_element(std::uint32_t usage_page, std::uint32_t usage);

}  // namespace tivro::hotkey
