#include "app/commands/recording/hotkeys/commands.h"

#include <memory>

#include "core/log.h"

namespace tivro::commands::recording::hotkeys {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::hotkeys");

CommandError structured(const HotkeyCommandErrorPayload& payload) {
  return StructuredError{payload.to_json()};
}

// A runner failure becomes an internal payload with the runner's text.
template <class T>
std::expected<T, CommandError> on_main(const HotkeyCommandDeps& deps,
                                       std::function<std::expected<T, HotkeyCommandErrorPayload>()> op) {
  auto outcome = deps.runner->run_on_main_blocking(std::move(op));
  if (!outcome) return std::unexpected(structured(HotkeyCommandErrorPayload::internal(outcome.error())));
  if (!*outcome) return std::unexpected(structured(outcome->error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return **outcome;
  }
}

std::expected<void, std::string> stop_toggle_monitoring_on_main(const HotkeyCommandDeps& deps) {
  bool had_runtime = false;
  {
    auto slot = deps.registration.toggle_slot->lock();
    if (!slot.poisoned() && *slot) {
      had_runtime = true;
      if (auto stopped = (*slot)->stop_monitoring(); !stopped) return stopped;
    }
  }
  deps.registration.unified->with_monitor([](hotkey::HotkeyMonitor* monitor) {
    if (!monitor) return;
    monitor->disable_action_hotkey("toggle");
    monitor->disable_action_hotkey("hold");
  });
  if (deps.disable_hid_toggle_hotkey) deps.disable_hid_toggle_hotkey();
  if (!had_runtime) logger()->info("No toggle hotkey manager to stop");
  return {};
}

}  // namespace

void register_hotkey_commands(CommandTable& table, HotkeyCommandDeps deps_value) {
  auto deps = std::make_shared<const HotkeyCommandDeps>(std::move(deps_value));

  table.add_async(
      "register_recording_hotkeys",
      [deps](std::string toggle, std::string hold, std::optional<std::string> agent) {
        return on_main<void>(*deps, [deps, toggle, hold, agent]() -> HotkeyResult {
          return register_recording_hotkeys_inner(deps->registration, deps->app, toggle, hold, agent);
        });
      },
      arg<std::string>("toggleHotkeyString"), arg<std::string>("holdHotkeyString"),
      arg<std::optional<std::string>>("agentHotkeyString"));

  table.add_async(
      "register_toggle_hotkey_with_string",
      [deps](std::string toggle) {
        return on_main<void>(*deps, [deps, toggle]() -> HotkeyResult {
          return register_toggle_hotkey_with_string_inner(deps->registration, deps->app, toggle);
        });
      },
      arg<std::string>("hotkeyString"));

  table.add_async(
      "register_agent_hotkey",
      [deps](std::string text) {
        return on_main<void>(*deps, [deps, text]() -> HotkeyResult {
          return register_agent_hotkey_inner(deps->agent, deps->app, text);
        });
      },
      arg<std::string>("hotkeyString"));

  table.add_async("unregister_agent_hotkey", [deps]() -> std::expected<void, std::string> {
    logger()->info("Unregistering Tivro Agent shortcut");
    return deps->runner->run_on_main_blocking([deps] { unregister_agent_hotkey_on_main(deps->agent); });
  });

  table.add_async("unregister_toggle_hotkey", [deps]() -> std::expected<void, std::string> {
    logger()->info("Unregistering toggle-based global hotkey");
    auto outcome =
        deps->runner->run_on_main_blocking([deps] { return stop_toggle_monitoring_on_main(*deps); });
    if (!outcome) return std::unexpected(outcome.error());
    return *outcome;
  });

  table.add_async("capture_toggle_hotkey", [deps] {
    return on_main<std::string>(*deps, [deps]() -> std::expected<std::string, HotkeyCommandErrorPayload> {
      return capture_hotkey_on_main(deps->registration, deps->app);
    });
  });

  table.add_async(
      "sync_toggle_state",
      [deps](bool recording) -> std::expected<void, std::string> {
        logger()->info("🔄 Syncing toggle state with external recording state: is_recording={}", recording);
        if (auto r = sync_toggle_runtime_state(*deps->registration.toggle_slot, recording); !r)
          return std::unexpected(r.error().message);
        if (deps->sync_unified_hotkey_toggle) {
          if (auto r = deps->sync_unified_hotkey_toggle(recording, "sync_toggle_state command"); !r) {
            logger()->warn("⚠️ Failed to sync unified toggle state via sync_toggle_state: {}",
                           r.error().message);
          }
        }
        return {};
      },
      arg<bool>("isRecording"));

  // The page acted on a "toggle-start-recording": the backend fallback must not start a second one.
  table.add_sync("acknowledge_toggle_start_recording_event", [deps]() -> std::expected<void, std::string> {
    if (deps->toggle_start_acknowledged) deps->toggle_start_acknowledged->store(true);
    return {};
  });
}

}  // namespace tivro::commands::recording::hotkeys
