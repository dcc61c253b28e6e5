#pragma once
// The global hotkeys in the running program: the unified hotkey monitor (raw key events of the event
// tap and the HID keyboard, with the shared hotkey handler) and the toggle hotkey manager (ordinary
// shortcuts through the global shortcut facility), both built into the application state at start-up,
// and the hotkey commands of the pages.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/commands/command_table.h"
#include "app/commands/error_payload.h"
#include "app/hotkey/backend.h"
#include "app/platform/app_host.h"
#include "app/platform/platform.h"
#include "app/program/lib.h"
#include "app/state/app_state.h"
#include "app/toggle_hotkey.h"
#include "app/utils/main_thread.h"
#include "core/runtime.h"

namespace tivro::program {

// The toggle entries of the recording commands as the hotkey path's backend fallbacks call them, with
// the command error the entries answer the pages. The dictation wiring fills them once it is built;
// until then (or without it) they answer that recording from the hotkey path is not available.
class ToggleEntries {
 public:
  using Result = std::expected<void, commands::CommandErrorPayload>;
  using Start = std::function<Result(std::optional<ToggleTriggerMode>)>;
  using Stop = std::function<Result()>;
  void set(Start start, Stop stop);
  [[nodiscard]] Result start(std::optional<ToggleTriggerMode> trigger) const;
  [[nodiscard]] Result stop() const;

 private:
  mutable std::mutex mutex_;
  Start start_;
  Stop stop_;
};

struct ProgramHotkeys {
  // The application as the hotkey machinery reaches it: events go to the host's windows.
  std::shared_ptr<toggle_hotkey::HotkeyAppContext> app;
  // The hotkey path's view of the application state.
  std::shared_ptr<hotkey::HotkeyBackend> backend;
  std::shared_ptr<ToggleEntries> entries = std::make_shared<ToggleEntries>();
  // Waits until every cancel the keys started has ended, at most `limit` on the runtime's clock; true
  // when they all did.
  std::function<bool(std::chrono::milliseconds limit)> wait_for_cancels = [](std::chrono::milliseconds) {
    return true;
  };
};

// Builds the monitor holder into `state->hotkey.unified_hotkey_state` (without a monitor on a platform that
// has no keyboard) and returns the objects it is bound to; the backend's toggle entries are `entries`
// (new ones when none are given). The platform's keyboard must outlive the state; the program keeps
// its platform bundle for its whole life.
ProgramHotkeys install_unified_monitor(AppState& state, platform::AppHost& host,
                                       const platform::Platform& platform, core::Runtime& runtime,
                                       std::shared_ptr<ToggleEntries> entries = nullptr);

// A toggle hotkey manager over the platform's global shortcuts, bound to `app` and keeping the
// facility alive; none on a platform without them.
std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime> make_toggle_manager(
    const platform::Platform& platform, const std::shared_ptr<toggle_hotkey::HotkeyAppContext>& app);

// Fills the setup step's hotkey hooks. The setup step asks for the toggle runtime before anything
// else of the hotkey path: that hook builds the monitor holder (into `hotkeys` and the state) and
// answers the toggle hotkey manager for the state's slot. Pre-start (phase A) and auto-start (phase E)
// start the monitor; the keyboard permission is the event tap's access check.
void add_setup_hooks(program::SetupServices& services, std::shared_ptr<ProgramHotkeys> hotkeys,
                     const platform::Platform& platform, std::shared_ptr<core::Runtime> runtime);

// Registers the hotkey commands (registration, capture, unregistration, state sync) over the objects
// install_hotkeys built. `runner` must outlive the table.
void register_hotkey_commands(commands::CommandTable& table, utils::main_thread::MainThreadRunner* runner,
                              const std::shared_ptr<AppState>& state, const ProgramHotkeys& hotkeys,
                              const platform::Platform& platform);

}  // namespace tivro::program
