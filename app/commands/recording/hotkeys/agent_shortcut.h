#pragma once
// The Agent's global shortcut: validated against the recording shortcuts, remembered, registered with
// the unified hotkey monitor as the action "agent", unregistered, and deferred while the Agent is
// switched off.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/hotkey_guards.h"
#include "app/commands/recording/hotkeys/registration.h"

namespace tivro::commands::recording::hotkeys {

void remember_agent_hotkey(std::string_view text);
std::optional<std::string> remembered_agent_hotkey();

struct AgentShortcutDeps {
  ToggleRuntimeSlot* toggle_slot = nullptr;
  hotkey::UnifiedHotkeyState* unified = nullptr;
  std::function<bool()> assistant_enabled;
  // Their AGENT_HOTKEY_PENDING remembers a shortcut given while the Agent was off.
  HotkeyFlowFlags* flags = nullptr;
};

[[nodiscard]] HotkeyResult register_agent_hotkey_inner(const AgentShortcutDeps& deps,
                                                       const hotkey::HotkeyAppHandle& app,
                                                       std::string_view text);
// The main-thread part of unregistration (the caller runs it through the main-thread runner).
void unregister_agent_hotkey_on_main(const AgentShortcutDeps& deps);
// The main-thread task of a deferred registration.
void register_pending_agent_hotkey(const AgentShortcutDeps& deps, const hotkey::HotkeyAppHandle& app);

}  // namespace tivro::commands::recording::hotkeys
