#pragma once
// The hotkey commands of the interface pages: registration, unregistration and capture of the
// shortcuts, run on the main thread through the main-thread runner, and the recording state mirror.
// They answer null on success and a structured hotkey error on failure.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/base/state_cell.h"
#include "app/commands/command_table.h"
#include "app/commands/recording/error.h"
#include "app/commands/recording/hotkeys/agent_shortcut.h"
#include "app/commands/recording/hotkeys/registration.h"
#include "app/utils/main_thread.h"

namespace tivro::commands::recording::hotkeys {

struct HotkeyCommandDeps {
  utils::main_thread::MainThreadRunner* runner = nullptr;
  hotkey::HotkeyAppHandle app;
  RegistrationDeps registration;
  AgentShortcutDeps agent;
  std::function<std::expected<void, RecordingError>(bool recording, std::string_view reason)>
      sync_unified_hotkey_toggle;
  // Disables the toggle hotkey of the HID keyboard manager, when one exists.
  std::function<void()> disable_hid_toggle_hotkey;
  // The application state's toggle-start acknowledgement flag (AppState::toggle_start_acknowledged).
  SharedFlag toggle_start_acknowledged;
};

// Registers register_recording_hotkeys, register_toggle_hotkey_with_string, register_agent_hotkey,
// unregister_agent_hotkey, unregister_toggle_hotkey, capture_toggle_hotkey, sync_toggle_state and
// acknowledge_toggle_start_recording_event.
void register_hotkey_commands(CommandTable& table, HotkeyCommandDeps deps);

}  // namespace tivro::commands::recording::hotkeys
