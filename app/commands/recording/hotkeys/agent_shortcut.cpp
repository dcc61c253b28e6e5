#include "app/commands/recording/hotkeys/agent_shortcut.h"

#include <mutex>

#include "core/ascii.h"
#include "core/log.h"

namespace tivro::commands::recording::hotkeys {

namespace {

std::mutex remembered_mutex;
std::optional<std::string> remembered;

TIVRO_DEFINE_LOGGER("tivro::commands::recording::hotkeys");

}  // namespace

void remember_agent_hotkey(std::string_view text) {
  auto trimmed = std::string(core::ascii_trim(text));
  std::lock_guard lock(remembered_mutex);
  remembered = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
}

std::optional<std::string> remembered_agent_hotkey() {
  std::lock_guard lock(remembered_mutex);
  return remembered;
}

HotkeyResult register_agent_hotkey_inner(const AgentShortcutDeps& deps, const hotkey::HotkeyAppHandle& app,
                                         std::string_view text) {
  const auto hotkey_text = std::string(core::ascii_trim(text));
  if (hotkey_text.empty()) {
    return std::unexpected(HotkeyCommandErrorPayload::validation("Agent shortcut must not be empty."));
  }
  remember_agent_hotkey(hotkey_text);

  if (!deps.assistant_enabled()) {
    logger()->info("Tivro Agent shortcut registration skipped because Agent is disabled binding=agent");
    deps.flags->AGENT_HOTKEY_PENDING.store(true);
    deps.unified->with_monitor([](hotkey::HotkeyMonitor* monitor) {
      if (monitor) monitor->disable_action_hotkey("agent");
    });
    return {};
  }

  PreviousRegistration registered;
  {
    auto slot = deps.toggle_slot->lock();
    if (!slot.poisoned() && *slot) registered = (*slot)->last_registration_request();
  }
  if (registered) {
    if (registered->first == hotkey_text) {
      return std::unexpected(HotkeyCommandErrorPayload::validation(
          "Agent shortcut conflicts with the hands-free shortcut. Pick a different chord."));
    }
    if (registered->second == hotkey_text) {
      return std::unexpected(HotkeyCommandErrorPayload::validation(
          "Agent shortcut conflicts with the hold-to-talk shortcut. Pick a different chord."));
    }
  }

  return deps.unified->with_monitor([&](hotkey::HotkeyMonitor* monitor) -> HotkeyResult {
    if (!monitor) {
      return std::unexpected(
          HotkeyCommandErrorPayload::monitor_unavailable("Unified hotkey monitor not available"));
    }
    monitor->set_app_handle(app);
    monitor->disable_action_hotkey("agent");
    if (auto enabled = monitor->enable_action_hotkey("agent", hotkey_text, hotkey::ActionHotkeyMode::Toggle);
        !enabled) {
      return std::unexpected(HotkeyCommandErrorPayload::validation("Failed to register Agent shortcut: " +
                                                                   enabled.error().message));
    }
    deps.flags->AGENT_HOTKEY_PENDING.store(false);
    logger()->info("🤖 Tivro Agent shortcut registered (action='agent', mode=Toggle) binding=agent");
    return {};
  });
}

void unregister_agent_hotkey_on_main(const AgentShortcutDeps& deps) {
  deps.flags->AGENT_HOTKEY_PENDING.store(false);
  deps.unified->with_monitor([](hotkey::HotkeyMonitor* monitor) {
    if (monitor) monitor->disable_action_hotkey("agent");
  });
}

void register_pending_agent_hotkey(const AgentShortcutDeps& deps, const hotkey::HotkeyAppHandle& app) {
  if (!deps.flags->AGENT_HOTKEY_PENDING.load() || !deps.assistant_enabled()) return;
  auto text = remembered_agent_hotkey();
  if (!text) return;
  if (auto r = register_agent_hotkey_inner(deps, app, *text); r) {
    logger()->info("Registered deferred Tivro Agent shortcut binding=agent");
  } else {
    logger()->warn("Failed to register deferred Tivro Agent shortcut binding=agent error={}",
                   core::to_json_text(r.error().to_json()));
  }
}

}  // namespace tivro::commands::recording::hotkeys
