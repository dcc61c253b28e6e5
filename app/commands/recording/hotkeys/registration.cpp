#include "app/commands/recording/hotkeys/registration.h"

#include <array>
#include <cctype>

#include "app/commands/recording/hotkeys/agent_shortcut.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::commands::recording::hotkeys {

namespace {

using hotkey::ActionHotkeyMode;
using hotkey::HotkeyMonitor;

TIVRO_DEFINE_LOGGER("tivro::commands::recording::hotkeys");

constexpr std::string_view kFnGlyphItalic = "\xF0\x9D\x91\x93";  // U+1D453
constexpr std::string_view kFnGlyphGlobe = "\xF0\x9F\x8C\x90";   // U+1F310

void erase_all(std::string& text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
}

void disable_recording_actions(HotkeyMonitor& monitor) {
  monitor.disable_action_hotkey("toggle");
  monitor.disable_action_hotkey("hold");
}

}  // namespace

bool hotkey_needs_unified_monitor(std::string_view hotkey) {
  if (hotkey.find("Fn") != std::string_view::npos) return true;
  if (hotkey.find(kFnGlyphItalic) != std::string_view::npos ||
      hotkey.find(kFnGlyphGlobe) != std::string_view::npos) {
    return true;
  }
  std::string rest;
  for (char c : hotkey) {
    if (!core::ascii_is_space(c)) rest += c;
  }
  for (std::string_view symbol : {"⌘", "⌃", "⌥", "⇧"}) erase_all(rest, symbol);
  static constexpr std::array<std::string_view, 8> keys{"F13", "F14", "F15", "F16",
                                                        "F17", "F18", "F19", "F20"};
  for (auto key : keys) {
    if (rest == key) return true;
  }
  return toggle_hotkey::is_modifier_only_hotkey(hotkey);
}

RecordingHotkeyRoute resolve_recording_hotkey_route(const std::string& toggle,
                                                    const std::optional<std::string>& hold) {
  const bool t = hotkey_needs_unified_monitor(toggle);
  const bool h = hold && hotkey_needs_unified_monitor(*hold);
  RecordingHotkeyRoute route;
  if (t) route.unified_toggle = toggle;
  if (h) route.unified_hold = hold;
  if (hold && !h) route.carbon_hold = hold;
  route.needs_unified = t || h;
  route.needs_carbon = !t || (hold && !h);
  return route;
}

HotkeyResult enable_unified_recording_hotkeys(HotkeyMonitor& monitor, const hotkey::HotkeyAppHandle& app,
                                              const std::optional<std::string>& toggle,
                                              const std::optional<std::string>& hold) {
  disable_recording_actions(monitor);
  monitor.set_app_handle(app);
  if (toggle) {
    if (auto r = monitor.enable_action_hotkey("toggle", *toggle, ActionHotkeyMode::Toggle); !r) {
      return std::unexpected(HotkeyCommandErrorPayload::internal("Failed to enable unified toggle hotkey: " +
                                                                 r.error().message));
    }
  }
  if (hold) {
    if (auto r = monitor.enable_action_hotkey("hold", *hold, ActionHotkeyMode::Hold); !r) {
      return std::unexpected(
          HotkeyCommandErrorPayload::internal("Failed to enable unified hold hotkey: " + r.error().message));
    }
  }
  return {};
}

void restore_previous_recording_hotkeys(toggle_hotkey::ToggleHotkeyRuntime& runtime, HotkeyMonitor& monitor,
                                        const hotkey::HotkeyAppHandle& app, PreviousRegistration previous,
                                        bool active_snapshot) {
  if (!previous) return;
  const auto route = resolve_recording_hotkey_route(previous->first, previous->second);
  if (auto r = runtime.start_recording_monitoring_with_hotkeys(previous->first, route.carbon_hold); !r) {
    logger()->warn("⚠️ Failed to restore previous recording hotkeys after rollback: {}", r.error());
    return;
  }
  if (active_snapshot) runtime.sync_with_external_state(true);
  disable_recording_actions(monitor);
  if (!route.needs_unified) return;
  if (auto r = enable_unified_recording_hotkeys(monitor, app, route.unified_toggle, route.unified_hold); r) {
    if (active_snapshot) monitor.set_toggle_active(true);
  } else {
    logger()->warn("⚠️ Failed to restore previous unified recording hotkeys after rollback: {}",
                   r.error().message);
    disable_recording_actions(monitor);
    (void)runtime.stop_monitoring();
  }
}

HotkeyResult register_recording_hotkeys_inner(const RegistrationDeps& deps,
                                              const hotkey::HotkeyAppHandle& app, const std::string& toggle,
                                              const std::optional<std::string>& hold_text,
                                              const std::optional<std::string>& agent) {
  auto maintenance = deps.begin_permission_maintenance();
  if (!maintenance) {
    return std::unexpected(
        HotkeyCommandErrorPayload::busy("Finish the current recording before changing shortcuts"));
  }
  std::optional<std::string> hold;
  if (hold_text) {
    if (auto trimmed = std::string(core::ascii_trim(*hold_text)); !trimmed.empty()) hold = std::move(trimmed);
  }
  const bool hold_set = hold.has_value();
  const bool active_snapshot = deps.recording_active();
  auto log = logger();
  log->info("register_recording_hotkeys called hold_set={} active_snapshot={}", hold_set, active_snapshot);
  if (hold && *hold == toggle) {
    return std::unexpected(
        HotkeyCommandErrorPayload::validation("Hands-free and hold-to-talk shortcuts must be different."));
  }
  if (agent) remember_agent_hotkey(*agent);

  const auto route = resolve_recording_hotkey_route(toggle, hold);
  log->info(
      "🎯 Recording hotkey registration route resolved hold_set={} hands_free_uses_unified={} "
      "hold_uses_unified={} "
      "carbon_hold={} needs_unified={} needs_carbon={}",
      hold_set, route.unified_toggle.has_value(), route.unified_hold.has_value(),
      route.carbon_hold.has_value(), route.needs_unified, route.needs_carbon);
  if (!route.needs_carbon) {
    log->info("🌐 Registering unified recording hotkeys hold_set={}", hold_set);
  } else {
    log->info("🧭 Registering Carbon-capable recording hotkeys hold_set={}", hold_set);
    if (!deps.accessibility_granted()) {
      log->warn("⚠️ Accessibility permission not granted - Carbon hotkey registration aborted");
      return std::unexpected(HotkeyCommandErrorPayload::permission_required(
          "accessibility",
          "Grant Accessibility permission in System Settings → Privacy & Security → Accessibility."));
    }
    if (!deps.input_monitoring_granted()) {
      log->warn("⚠️ Input Monitoring permission not granted - printable-key hotkeys will be rejected");
      return std::unexpected(HotkeyCommandErrorPayload::permission_required(
          "input_monitoring",
          "Enable Input Monitoring in System Settings → Privacy & Security → Input Monitoring, or choose a "
          "modifier-only shortcut."));
    }
  }

  auto slot = deps.toggle_slot->lock();
  if (slot.poisoned()) {
    return std::unexpected(HotkeyCommandErrorPayload::internal("Failed to lock toggle hotkey manager"));
  }
  if (!*slot) *slot = deps.create_runtime();
  auto& runtime = **slot;
  PreviousRegistration previous;
  if (runtime.is_active()) previous = runtime.last_registration_request();

  runtime.set_app_handle(app);
  if (auto accepted = runtime.start_recording_monitoring_with_hotkeys(toggle, route.carbon_hold); !accepted) {
    deps.unified->with_monitor([&](HotkeyMonitor* monitor) {
      if (monitor) restore_previous_recording_hotkeys(runtime, *monitor, app, previous, active_snapshot);
    });
    return std::unexpected(HotkeyCommandErrorPayload::validation(accepted.error()));
  }
  if (active_snapshot) runtime.sync_with_external_state(true);

  return deps.unified->with_monitor([&](HotkeyMonitor* monitor) -> HotkeyResult {
    if (!monitor) {
      (void)runtime.stop_monitoring();
      log->error("❌ Unified hotkey monitor not initialized");
      return std::unexpected(
          HotkeyCommandErrorPayload::monitor_unavailable("Unified hotkey monitor not available"));
    }
    if (!route.needs_unified) {
      disable_recording_actions(*monitor);
      return {};
    }
    if (auto enabled =
            enable_unified_recording_hotkeys(*monitor, app, route.unified_toggle, route.unified_hold);
        !enabled) {
      disable_recording_actions(*monitor);
      if (auto stopped = runtime.stop_monitoring(); !stopped) {
        log->warn("⚠️ Failed to roll back toggle hotkey manager after unified hotkey setup failed: {}",
                  stopped.error());
      }
      restore_previous_recording_hotkeys(runtime, *monitor, app, previous, active_snapshot);
      return std::unexpected(enabled.error());
    }
    log->info("🎯 Unified recording hotkeys enabled hands_free_uses_unified={} hold_uses_unified={}",
              route.unified_toggle.has_value(), route.unified_hold.has_value());
    if (active_snapshot) monitor->set_toggle_active(true);
    return {};
  });
}

HotkeyResult register_toggle_hotkey_with_string_inner(const RegistrationDeps& deps,
                                                      const hotkey::HotkeyAppHandle& app,
                                                      const std::string& toggle) {
  return register_recording_hotkeys_inner(deps, app, toggle, std::nullopt, std::nullopt);
}

std::expected<std::string, HotkeyCommandErrorPayload> capture_hotkey_with_monitor(
    HotkeyMonitor& monitor, const hotkey::HotkeyAppHandle& app, std::chrono::milliseconds limit) {
  if (app) monitor.set_app_handle(app);
  auto captured = monitor.capture_hotkey_blocking(limit);
  if (!captured)
    return std::unexpected(
        HotkeyCommandErrorPayload::internal("Failed to capture hotkey: " + captured.error().message));
  return *captured;
}

std::expected<std::string, HotkeyCommandErrorPayload> capture_hotkey_on_main(
    const RegistrationDeps& deps, const hotkey::HotkeyAppHandle& app) {
  auto captured = deps.unified->with_monitor(
      [&](HotkeyMonitor* monitor) -> std::expected<std::string, HotkeyCommandErrorPayload> {
        if (!monitor) {
          return std::unexpected(
              HotkeyCommandErrorPayload::monitor_unavailable("Unified hotkey monitor not available"));
        }
        return capture_hotkey_with_monitor(*monitor, app, kCaptureLimit);
      });
  if (!captured) return captured;
  const auto& text = *captured;
  if (text.find("⌘") == std::string::npos && text.find("⌃") == std::string::npos &&
      text.find("Fn") == std::string::npos) {
    return std::unexpected(HotkeyCommandErrorPayload::validation(
        "macOS requires Command (⌘) or Control (⌃) for alternate hotkeys. Add one and try again."));
  }
  return captured;
}

std::expected<void, RecordingError> sync_toggle_runtime_state(ToggleRuntimeSlot& slot, bool recording) {
  auto guard = slot.lock();
  if (guard.poisoned())
    return core::fail(RecordingErrorKind::Internal, "poisoned lock: another task failed inside");
  if (!*guard) {
    logger()->warn("🔄 Toggle hotkey manager not initialized, cannot sync state");
    return {};
  }
  (*guard)->sync_with_external_state(recording);
  return {};
}

}  // namespace tivro::commands::recording::hotkeys
