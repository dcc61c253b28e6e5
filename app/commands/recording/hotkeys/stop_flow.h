#pragma once
// The hotkey stop flow behind the toggle stop entry: a stop owned by a professional note is handed to
// it; otherwise one stop at a time runs the stop pipeline, decides where the text goes (nowhere, the
// Ask box, the program's own window or the application the dictation started in), delivers it and
// answers with the toggle stop response.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/base/hotkey_guards.h"
#include "app/commands/recording/hotkeys/focus.h"
#include "app/commands/recording/hotkeys/stop_paste.h"
#include "app/commands/recording/stop.h"
#include "app/hotkey/backend.h"
#include "core/json.h"

namespace tivro::commands::recording {

struct ToggleStopRecordingResponse {
  bool transcript_detected = false;
  bool transformation_applied = false;
  bool paste_skipped = false;
  std::optional<pasteboard::PasteResult> paste;
  std::optional<std::string> final_text;
  std::optional<std::string> final_html;
  std::optional<bool> assistant_error;
  std::optional<bool> assistant_error_visible;
  std::optional<std::string> warning_kind;  // "nothing-captured", "could-not-catch-that", ...
  std::optional<bool> no_sound_notice_shown;
  std::optional<bool> stop_already_handled;
  std::optional<std::string> spoken_language;
};
core::Json to_json(const ToggleStopRecordingResponse& response);

}  // namespace tivro::commands::recording

namespace tivro::commands::recording::hotkeys {

struct AssistantSnapshot {
  bool panel_visible = false;
  bool terminal_error = false;
};

// The application behind the stop flow.
class HotkeyStopServices {
 public:
  virtual ~HotkeyStopServices() = default;
  virtual bool ptt_diagnostics_enabled() = 0;
  // The phase name of the professional note session, if one exists ("Recording",
  // "FinalizingTranscript", "Generating").
  virtual std::optional<std::string> professional_note_phase() = 0;
  // Hands the stop to the note capture; true when it issued a stop request to one.
  [[nodiscard]] virtual std::expected<bool, RecordingError> bridge_voice_stop(bool hold) = 0;
  virtual std::uint64_t active_session_id() = 0;
  // The last recording session id handed out.
  virtual std::uint64_t session_counter() = 0;
  // Takes the prefer-internal-target flag, leaving it false.
  virtual bool take_prefer_internal_target() = 0;
  [[nodiscard]] virtual std::expected<StopOutcome, RecordingError> stop_recording_pipeline(
      std::optional<ToggleTriggerMode> trigger) = 0;
  // None when the status lock is poisoned.
  virtual std::optional<hotkey::RecordingStatus> recording_status() = 0;
  virtual AssistantSnapshot assistant_session_snapshot() = 0;
  // The process id of the recording's application context; none without one or with a poisoned lock.
  virtual std::optional<std::int32_t> recording_context_pid() = 0;
  // Whether the stop pipeline shows the assistant's terminal error in the native notch.
  virtual bool native_notch_enabled() = 0;
};

struct HotkeyStopDeps {
  HotkeyStopServices* stop = nullptr;
  StopDeliveryServices* delivery = nullptr;
  FocusSurface* focus = nullptr;
  const StopTailDeps* tail = nullptr;
  StopTimingsRecord* timings = nullptr;
  core::Clock* clock = nullptr;
  HotkeyFlowFlags* flags = nullptr;
};

[[nodiscard]] std::expected<ToggleStopRecordingResponse, RecordingError> handle_toggle_stop_recording(
    const HotkeyStopDeps& deps, std::optional<ToggleTriggerMode> trigger_mode);

}  // namespace tivro::commands::recording::hotkeys
