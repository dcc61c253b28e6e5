#include "app/commands/recording/start/overlays.h"

#include "core/log.h"

namespace tivro::commands::recording {
namespace {
TIVRO_DEFINE_LOGGER("tivro::commands::recording::start");
}  // namespace

void hide_prestart_overlays(StartOverlayWindows& windows, bool keep_assistant_panel) {
  // Best effort: an overlay that cannot be hidden does not hold up the recording.
  static_cast<void>(windows.hide_mode_picker_overlay());
  if (!keep_assistant_panel) {
    static_cast<void>(windows.hide_assistant_panel_overlay());
    windows.close_assistant_panel_state();
  }
  windows.hide_cleanup_slow_overlay();
}

void prime_legacy_floating_recorder(StartOverlayWindows& windows) {
  auto shown = windows.show_floating_recorder();
  if (shown && *shown) {
    logger()->info("✓ Floating recorder primed with baseline context");
    return;
  }
  if (!shown)
    logger()->error("Failed to prime floating recorder window on main thread: {}", shown.error().message);
  else
    logger()->error("Failed to prime floating recorder window: {}", shown->error().message);
  if (windows.main_window_exists()) windows.show_and_focus_main_window();
}

void hide_professional_note_recording_hud(StartOverlayWindows& windows) {
  if (windows.native_notch_enabled()) {
    windows.hide_notch_mode_picker();
    windows.hide_notch();
    return;
  }
  auto hidden = windows.hide_floating_recorder();
  if (!hidden)
    logger()->warn("Failed to hide floating recorder for Professional note recording: {}",
                   hidden.error().message);
  else if (!*hidden)
    logger()->warn("Failed to hide floating recorder for Professional note recording: {}",
                   hidden->error().message);
}

RecordingOverlay show_recording_overlay(StartOverlayWindows& windows, const RecordingOverlayInputs& in) {
  auto log = logger();
  if (in.onboarding_internal_draft) {
    log->info("Skipping floating recorder prime for onboarding internal draft recording");
    return RecordingOverlay::None;
  }
  if (in.professional_note) {
    log->info("Skipping floating recorder prime for Professional note recording");
    hide_professional_note_recording_hud(windows);
    return RecordingOverlay::ProfessionalNoteHudHidden;
  }
  if (in.assistant_panel_visible) {
    log->info("[diag] recording start: panel visible — notch stays idle-visible (panel owns listening)");
    // The notch only mirrors the panel here; one that cannot be shown leaves the panel as it is.
    if (windows.native_notch_enabled()) static_cast<void>(windows.show_native_notch());
    return RecordingOverlay::NotchBesidePanel;
  }
  if (windows.native_notch_enabled()) {
    if (auto r = windows.show_native_notch(); !r)
      log->warn("Failed to prime native Notch: {}", r.error().message);
    else
      log->info("✓ Native Notch primed with baseline context");
    return RecordingOverlay::Notch;
  }
  prime_legacy_floating_recorder(windows);
  return RecordingOverlay::FloatingRecorder;
}

}  // namespace tivro::commands::recording
