#pragma once
// The one published snapshot of what the recorder is doing, and the single place that publishes it.
// Pages, the native notch, the assistant panel and the hotkey monitor all follow this snapshot.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/recording_types.h"
#include "app/commands/recording/error.h"
#include "core/json.h"

namespace tivro {
class AppState;
namespace platform {
class AppHandle;
}
}  // namespace tivro

namespace tivro::commands::recording {

using ::tivro::recording_kind_text;
using ::tivro::RecordingAudioPipeline;
using ::tivro::RecordingKind;
using ::tivro::RecordingState;
using ::tivro::SessionLanguageHint;
using ::tivro::to_json;
using ::tivro::toggle_trigger_mode_name;
using ::tivro::ToggleTriggerMode;

// A fresh snapshot built from the state (kind Standard). Never fails.
RecordingState make_recording_state(bool is_recording, bool is_processing, std::uint64_t duration,
                                    const AppState& state);
// Recomputes `resolved_mode` and `is_auto_mode` from the current state; other fields stay.
void recompute_mode_fields_from_state(RecordingState& rs, const AppState& state);

// The native surfaces that mirror the recording state. Installed on the application host as managed
// state (`host->manage<RecordingStatePresenters>(...)`); without one, those mirrors are skipped.
class RecordingStatePresenters {
 public:
  virtual ~RecordingStatePresenters() = default;
  virtual bool notch_enabled() = 0;
  virtual void hide_legacy_webview_overlays(bool hide) = 0;
  virtual void close_notch_mode_picker() = 0;
  virtual void hide_notch() = 0;
  virtual void update_notch(const RecordingState& rs) = 0;
  virtual void assistant_panel_on_recording_state(const RecordingState& rs) = 0;
  virtual void update_tray_icon(bool recording) = 0;
  // The live microphone level (0.0 to 1.0) for the notch's waveform, or the assistant panel while open.
  virtual void update_notch_audio_level(float /*level*/) {}
};

// The notch stays away from professional-note captures.
bool should_suppress_native_notch_for_professional_note(RecordingKind kind, bool is_recording,
                                                        bool is_processing,
                                                        const std::optional<std::string>& recording_type,
                                                        bool professional_note_owns_capture);

// Sets the toggle-active flag of the unified hotkey monitor; no monitor is not an error.
[[nodiscard]] std::expected<void, RecordingError> sync_unified_hotkey_toggle(const AppState& state,
                                                                             bool active,
                                                                             std::string_view source);

// Stores the snapshot as the last known state, mirrors it to the hotkey toggle, the notch and the
// assistant panel, emits "recording-state-changed" and re-announces capture contention. Every failure
// inside is logged and skipped.
void broadcast_recording_state(const platform::AppHandle& app, AppState& state, RecordingState rs);

// The tray icon through the installed presenters (nothing without them).
void update_tray_icon(const platform::AppHandle& app, bool recording);
// The notch's audio level through the installed presenters (nothing without them).
void update_notch_audio_level(const platform::AppHandle& app, float level);

// An open agent conversation: one whose record is present and whose "state" is not "closed".
bool agent_conversation_exists(const AppState& state);
// Closes the agent conversation, invalidates the agent slot and restores the session defaults.
void force_close_agent_conversation(AppState& state, std::string_view reason);

}  // namespace tivro::commands::recording
