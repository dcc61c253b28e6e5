#include "app/commands/recording/hotkeys/focus.h"

#include "app/commands/recording/hotkey_guards.h"
#include "core/log.h"

namespace tivro::commands::recording::hotkeys {

namespace {
auto logger() {
  return core::log::get("tivro::commands::recording::hotkeys");
}
}  // namespace

bool should_refresh_focus_after_hotkey_start(FocusSurface& focus, bool backend_active,
                                             bool prefer_internal_target,
                                             const std::optional<std::string>& source_bundle) {
  return backend_active && !prefer_internal_target && source_bundle &&
         !focus.is_own_bundle_id(*source_bundle);
}

bool should_refresh_focus_after_external_autopaste(FocusSurface& focus,
                                                   const pasteboard::PasteResult& result) {
  return result.success && result.method == pasteboard::PasteMethod::AutoPaste && result.verified == true &&
         !focus.focused_snapshot_likely_unavailable(result.bundle_id, result.app_name);
}

bool resolve_prefer_internal_target(FocusSurface& focus, bool requested) {
  if (requested) return true;
  if (!focus.main_window_exists()) return false;
  const bool visible = focus.main_window_visible().value_or(false);
  const bool focused = focus.main_window_focused().value_or(false);
  if (visible && focused) {
    logger()->info("Inferring internal recording target because the main window is focused");
    return true;
  }
  return false;
}

void settle_focus_after_restore(FocusSurface& focus, core::Clock& clock) {
  const auto source = focus.source_app();
  const auto external = focus.last_external_frontmost_pid();
  std::optional<std::int32_t> target;
  if (source) {
    target = (focus.is_own_bundle_id(source->bundle_id) && external) ? *external : source->pid;
  } else {
    target = external;
  }
  if (!target) return;
  const auto start = clock.now();
  while (focus.current_frontmost_pid() != target && clock.now() - start < kFocusSettleLimit) {
    clock.sleep_for(kFocusSettlePoll);
  }
  const auto waited = clock.now() - start;
  if (waited > std::chrono::milliseconds(24)) {
    logger()->info("AutoPaste: focus settle after restore waited_ms={} target_pid={}", elapsed_ms(waited),
                   *target);
  }
}

void focus_main_window_for_internal_target(FocusSurface& focus, core::Clock& clock) {
  if (!focus.main_window_exists()) {
    logger()->warn("Internal target focus requested but main window was not found");
    return;
  }
  if (auto shown = focus.show_main_window(); !shown) {
    logger()->warn("Failed to show main window before internal-target paste handling: {}", shown.error());
  }
  if (auto focused = focus.focus_main_window(); !focused) {
    logger()->warn("Failed to focus main window before internal-target paste handling: {}", focused.error());
    return;
  }
  const auto start = clock.now();
  for (;;) {
    if (focus.main_window_focused().value_or(false)) return;
    if (clock.now() - start >= kMainWindowFocusLimit) {
      logger()->warn("Main window did not report focused after internal-target focus request");
      return;
    }
    clock.sleep_for(kMainWindowFocusPoll);
    (void)focus.focus_main_window();
  }
}

}  // namespace tivro::commands::recording::hotkeys
