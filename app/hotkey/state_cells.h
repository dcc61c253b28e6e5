#pragma once
// The application state's cells of the hotkey path: the key monitors and the toggle runtime, and the
// marks the hotkey flows share with the pages. Each is its own cell (see state_cell.h).

#include <memory>

#include "app/base/hotkey_guards.h"
#include "app/base/state_cell.h"

namespace tivro::toggle_hotkey {
class ToggleHotkeyRuntime;
}

namespace tivro::hotkey {

class NativeHotkeyManager;
class HIDKeyboardManager;
class UnifiedHotkeyState;

struct HotkeyCells {
  LockCell<std::shared_ptr<NativeHotkeyManager>> native_hotkey_manager{"native_hotkey_manager"};
  LockCell<std::shared_ptr<HIDKeyboardManager>> hid_keyboard_manager{"hid_keyboard_manager"};
  LockCell<std::shared_ptr<toggle_hotkey::ToggleHotkeyRuntime>> toggle_hotkey_manager{
      "toggle_hotkey_manager"};
  std::shared_ptr<UnifiedHotkeyState> unified_hotkey_state;
  // Set when the interface page acknowledges a "toggle-start-recording" it acted on; cleared by the
  // hotkey handler before it announces a hands-free or hold start and by the Agent start, so the
  // backend fallback only starts a recording the page did not.
  SharedFlag toggle_start_acknowledged = make_flag(false);
  // True while the Agent panel is shown; the optimistic notch then leaves the display to the panel.
  SharedFlag agent_panel_visible = make_flag(false);
  std::shared_ptr<HotkeyFlowFlags> hotkey_flow = std::make_shared<HotkeyFlowFlags>();
};

}  // namespace tivro::hotkey
