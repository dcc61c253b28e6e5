#include "app/commands/recording/hotkeys/focus.h"

#include "app/base/hotkey_guards.h"
#include "core/json.h"
#include "core/log.h"

namespace tivro::commands::recording::hotkeys {

namespace {
TIVRO_DEFINE_LOGGER("tivro::commands::recording::hotkeys");
}  // namespace

core::Json to_json(const FocusCheckpointRecord& r) {
  const auto& f = r.focus;
  core::Json j = core::Json::object();
  j["checkpoint"] = r.checkpoint;
  j["prefer_internal_target"] = r.prefer_internal_target;
  j["source_bundle"] = core::json_or_null(r.source_bundle);
  j["source_pid"] = core::json_or_null(r.source_pid);
  j["current_frontmost_pid"] = core::json_or_null(r.current_frontmost_pid);
  j["ax_frontmost_pid"] = core::json_or_null(f.ax_frontmost_pid);
  j["ax_focused_pid"] = core::json_or_null(f.ax_focused_pid);
  j["ax_focused_role"] = core::json_or_null(f.ax_focused_role);
  j["ax_focused_subrole"] = core::json_or_null(f.ax_focused_subrole);
  j["capture_element_id"] = core::json_or_null(f.capture_element_id);
  j["capture_role"] = core::json_or_null(f.capture_role);
  j["capture_method"] = core::json_or_null(f.capture_method);
  j["capture_attr"] = core::json_or_null(f.capture_attr);
  j["selection_start"] = core::json_or_null(f.selection_start);
  j["selection_length"] = core::json_or_null(f.selection_length);
  j["value_len"] = core::json_or_null(f.value_len);
  j["raw_error"] = core::json_or_null(f.raw_error);
  j["capture_error"] = core::json_or_null(f.capture_error);
  j["overlay_visible"] = core::json_or_null(r.overlay_visible);
  j["overlay_focused"] = core::json_or_null(r.overlay_focused);
  j["main_visible"] = core::json_or_null(r.main_visible);
  j["main_focused"] = core::json_or_null(r.main_focused);
  return j;
}

FocusCheckpointRecord read_focus_checkpoint_record(FocusCheckpointSurface& surface, FocusReader& reader,
                                                   std::string_view checkpoint, bool prefer_internal_target) {
  FocusCheckpointRecord r;
  r.checkpoint = std::string(checkpoint);
  r.prefer_internal_target = prefer_internal_target;
  if (auto source = surface.source_app_info()) {
    r.source_bundle = source->bundle_id;
    r.source_pid = source->pid;
  }
  r.current_frontmost_pid = surface.current_frontmost_pid();
  auto query = [&](std::string_view label, std::optional<bool>& visible, std::optional<bool>& focused) {
    if (!surface.window_exists(label)) return;
    if (auto v = surface.window_visible(label)) visible = *v;
    if (auto f = surface.window_focused(label)) focused = *f;
  };
  query("recording-overlay", r.overlay_visible, r.overlay_focused);
  query("main", r.main_visible, r.main_focused);
  r.focus = reader.read_focus_checkpoint();
  return r;
}

void log_macos_focus_snapshot(FocusCheckpointSurface& surface, FocusReader& reader,
                              std::string_view checkpoint, bool prefer_internal_target) {
  const auto record = read_focus_checkpoint_record(surface, reader, checkpoint, prefer_internal_target);
  const core::Json json = to_json(record);
  std::string fields;
  for (auto it = json.begin(); it != json.end(); ++it) {
    fields += " " + it.key() + "=" + core::to_json_text(it.value());
  }
  logger()->info("macOS focus checkpoint{}", fields);
}

void log_macos_focus_snapshot_detached(core::Runtime& runtime,
                                       std::shared_ptr<FocusCheckpointSurface> surface,
                                       std::shared_ptr<FocusReader> reader, std::string checkpoint,
                                       bool prefer_internal_target) {
  (void)runtime.spawn_blocking(
      [surface = std::move(surface), reader = std::move(reader), checkpoint = std::move(checkpoint),
       prefer_internal_target] {
        log_macos_focus_snapshot(*surface, *reader, checkpoint, prefer_internal_target);
      },
      "focus-checkpoint");
}

void FocusCheckpointLogger::log_focus_snapshot(std::string_view checkpoint, bool prefer_internal_target,
                                               bool detached) {
  if (detached) {
    log_macos_focus_snapshot_detached(runtime_, surface_, reader_, std::string(checkpoint),
                                      prefer_internal_target);
  } else {
    log_macos_focus_snapshot(*surface_, *reader_, checkpoint, prefer_internal_target);
  }
}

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
    logger()->warn("Failed to show main window before internal-target paste handling: {}",
                   shown.error().message);
  }
  if (auto focused = focus.focus_main_window(); !focused) {
    logger()->warn("Failed to focus main window before internal-target paste handling: {}",
                   focused.error().message);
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
    // The poll above is what tells; a refused repeat of the request changes nothing it reads.
    static_cast<void>(focus.focus_main_window());
  }
}

}  // namespace tivro::commands::recording::hotkeys
