#pragma once
// The windows a dictation start shows or hides: overlays that must not stay over a new recording, the
// native notch or the floating recorder that shows the recording, and the recording HUD that a
// professional note does without. The windows belong to their own subsystems; they are reached through
// `StartOverlayWindows`, whose defaults stand for a desktop without such a window.

#include <expected>
#include <string>

#include "app/commands/recording/error.h"

namespace tivro::commands::recording {

// A window operation run on the main thread while the caller waits: the outer error says the main
// thread did not run it (time limit, failure there), the inner one that the window operation failed.
using MainThreadResult = std::expected<std::expected<void, RecordingError>, RecordingError>;

class StartOverlayWindows {
 public:
  virtual ~StartOverlayWindows() = default;

  [[nodiscard]] virtual std::expected<void, RecordingError> hide_mode_picker_overlay() { return {}; }
  [[nodiscard]] virtual std::expected<void, RecordingError> hide_assistant_panel_overlay() { return {}; }
  virtual void close_assistant_panel_state() {}
  virtual void hide_cleanup_slow_overlay() {}

  // The floating recorder at its saved or pinned position; its hide saves where it was.
  [[nodiscard]] virtual MainThreadResult show_floating_recorder() {
    return std::expected<void, RecordingError>{};
  }
  [[nodiscard]] virtual MainThreadResult hide_floating_recorder() {
    return std::expected<void, RecordingError>{};
  }
  virtual bool main_window_exists() { return false; }
  virtual void show_and_focus_main_window() {}

  virtual bool native_notch_enabled() { return false; }
  [[nodiscard]] virtual std::expected<void, RecordingError> show_native_notch() { return {}; }
  virtual void hide_notch_mode_picker() {}
  virtual void hide_notch() {}
};

void hide_prestart_overlays(StartOverlayWindows& windows, bool keep_assistant_panel);
// Shows the floating recorder; when it cannot be shown the main window is shown and focused instead,
// so the recording is never invisible.
void prime_legacy_floating_recorder(StartOverlayWindows& windows);
void hide_professional_note_recording_hud(StartOverlayWindows& windows);

struct RecordingOverlayInputs {
  bool onboarding_internal_draft = false;
  bool professional_note = false;
  bool assistant_panel_visible = false;
};

enum class RecordingOverlay { None, ProfessionalNoteHudHidden, NotchBesidePanel, Notch, FloatingRecorder };

// Puts the recording on screen, the first fitting choice: nothing for the onboarding draft, the HUD
// hidden for a professional note, the notch left idle beside a visible assistant panel, the notch,
// else the floating recorder.
RecordingOverlay show_recording_overlay(StartOverlayWindows& windows, const RecordingOverlayInputs& in);

}  // namespace tivro::commands::recording
