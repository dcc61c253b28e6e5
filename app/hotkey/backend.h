#pragma once
// What the hotkey path needs of the rest of the application: a few readings and writes of the shared
// state, the toggle start and stop entries of the recording commands, the Agent's start-up, the
// start cue and the notch overlay. The handler and its tasks reach the application only through
// these, so they run against doubles in tests and against the application state in the program.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/base/capture_contention.h"
#include "app/base/recording_types.h"
#include "app/hotkey/error.h"

namespace tivro::hotkey {

// The recording status record as the hotkey path reads it.
struct RecordingStatus {
  bool is_recording = false;
  bool is_processing = false;
  RecordingKind kind = RecordingKind::Standard;
};

class HotkeyBackend {
 public:
  virtual ~HotkeyBackend() = default;

  // --- readings and writes of the shared state
  // None when the record cannot be read (its holder failed while holding it).
  virtual std::optional<RecordingStatus> recording_status() = 0;
  // 0 while no recording session exists.
  virtual std::uint64_t current_session_id() = 0;
  // The page's acknowledgement of a "toggle-start-recording" it acted on.
  virtual bool toggle_start_acknowledged() = 0;
  // Atomic swap; returns the previous value.
  virtual bool swap_toggle_start_acknowledged(bool value) = 0;
  virtual bool native_cue_enabled() = 0;
  virtual bool assistant_enabled() = 0;
  virtual bool agent_panel_visible() = 0;
  virtual bool agent_conversation_exists() = 0;
  virtual std::optional<ProfessionalNotePhase> professional_note_phase() = 0;
  // An onboarding practice runs and its target application is in front.
  virtual bool practice_in_front() = 0;
  virtual void set_pending_recording_kind(RecordingKind kind) = 0;
  virtual void capture_session_llm_defaults_if_missing() = 0;
  virtual void set_session_llm_override(const std::string& mode) = 0;

  // --- the toggle entries of the recording commands; both block until the flow ends
  [[nodiscard]] virtual std::expected<void, HotkeyError> handle_toggle_start_recording(
      std::optional<ToggleTriggerMode> trigger) = 0;
  [[nodiscard]] virtual std::expected<void, HotkeyError> handle_toggle_stop_recording() = 0;

  // --- the Agent
  // Starts or resumes the Agent session; true when it refines a conversation that is still live.
  virtual bool run_agent_bootstrap() = 0;
  // Reads the memory pressure and applies the desired local language-model configuration for the
  // Agent; results are reported by those parts themselves.
  virtual void prepare_agent_language_model() = 0;

  // --- feedback
  [[nodiscard]] virtual std::expected<void, HotkeyError> play_start_cue() = 0;
};

// The notch overlay as the optimistic start paints it.
class NotchSurface {
 public:
  virtual ~NotchSurface() = default;
  virtual bool enabled() = 0;
  // Paints `state` as coming from the optimistic start `generation`.
  [[nodiscard]] virtual std::expected<void, HotkeyError> paint(const RecordingState& state,
                                                               std::uint64_t generation) = 0;
  // Repaints from the real recording state.
  virtual void sync_state() = 0;
  virtual void show() = 0;
  // The recording status record for the optimistic copy; none when it cannot be read.
  virtual std::optional<RecordingState> current_state() = 0;
};

}  // namespace tivro::hotkey
