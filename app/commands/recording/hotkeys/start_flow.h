#pragma once
// The hotkey start flow behind the toggle start entry: single flight, the capture gate and slot, the
// meeting check, a stop still in flight superseded, the per-start overrides, the dictation start and
// the start-time focus repair. A start that is refused or fails returns the hotkey side to idle.

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/base/hotkey_guards.h"
#include "app/commands/recording/error.h"
#include "app/commands/recording/hotkeys/failed_start_reset.h"
#include "app/commands/recording/hotkeys/focus.h"
#include "app/hotkey/backend.h"

namespace tivro::commands::recording::hotkeys {

struct ToggleStartRequest {
  std::optional<std::string> profile_override;
  std::optional<std::string> model_override;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::string> quality_override;
  std::optional<std::string> translate_target_language;
  std::optional<ToggleTriggerMode> trigger_mode;
  std::optional<bool> onboarding_active;
  std::optional<bool> prefer_internal_target;
  std::optional<bool> include_call_audio;
  std::optional<std::string> call_app_bundle_id;
  std::optional<std::int32_t> call_app_process_id;
  std::optional<std::string> llm_override;  // the per-shortcut rewrite mode's name
};

// What the overrides resolved to, for the dictation start.
struct PreparedStart {
  std::string profile;
  std::string model;
  std::string quality;
  bool llm_enabled = false;
  std::string llm_mode;
  std::optional<std::string> translate_target;
};

// The application behind the start flow.
class HotkeyStartServices {
 public:
  virtual ~HotkeyStartServices() = default;
  virtual std::string stored_llm_mode() = 0;
  // The process-wide capture gate; held while the returned guard lives.
  [[nodiscard]] virtual std::expected<std::any, RecordingError> lock_capture() = 0;
  // The single capture slot for a dictation or an assistant capture; held while the lease lives.
  [[nodiscard]] virtual std::expected<std::any, RecordingError> reserve_capture_job(bool dictation) = 0;
  virtual std::optional<std::string> meeting_blocks_capture() = 0;
  virtual std::optional<hotkey::RecordingStatus> recording_status() = 0;
  virtual std::uint64_t current_session_id() = 0;
  // A stop still in flight is superseded: its rewrite cancelled, the session override cleared and a
  // processing state broadcast.
  virtual void supersede_stop() = 0;
  virtual void store_prefer_internal_target(bool prefer) = 0;
  virtual void capture_source_app_for_focus_restore() = 0;
  // Writes the overrides into the state and resolves what the dictation start receives.
  [[nodiscard]] virtual std::expected<PreparedStart, RecordingError> apply_overrides(
      const ToggleStartRequest& request) = 0;
  // The dictation start; owns the lease from here on. The error is the start's message.
  [[nodiscard]] virtual std::expected<void, RecordingError> start_recording(const ToggleStartRequest& request,
                                                                            const PreparedStart& prepared,
                                                                            std::any lease) = 0;
  // Clears the prefer-internal-target and onboarding-active flags after a failed start.
  virtual void clear_start_flags() = 0;
  [[nodiscard]] virtual std::expected<void, RecordingError> restore_focus_to_source_app() = 0;
};

struct HotkeyStartDeps {
  HotkeyStartServices* services = nullptr;
  FocusSurface* focus = nullptr;
  // The focus checkpoints around the dictation start and the focus repair; none: not recorded.
  FocusCheckpoints* checkpoints = nullptr;
  FailedStartResetDeps reset;
  core::Clock* clock = nullptr;
  HotkeyFlowFlags* flags = nullptr;
};

// Success covers a press that was handled, ignored or aborted; an error means the start was refused or
// failed, and the hotkey side is then back to idle.
[[nodiscard]] std::expected<void, RecordingError> run_hotkey_start_flow(const HotkeyStartDeps& deps,
                                                                        const ToggleStartRequest& request);

}  // namespace tivro::commands::recording::hotkeys
