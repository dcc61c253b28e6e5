#pragma once
// The hotkey start and stop flows over the running program: the application state, the service
// handler's source application, the host's main window, the dictation start behind the command
// surface, the program's stop and the paste run.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/commands/recording/command_surface.h"
#include "app/commands/recording/hotkeys/failed_start_reset.h"
#include "app/commands/recording/hotkeys/focus.h"
#include "app/commands/recording/hotkeys/start_flow.h"
#include "app/commands/recording/hotkeys/stop_flow.h"
#include "app/commands/recording/hotkeys/stop_paste.h"
#include "app/pasteboard/autopaste.h"
#include "app/pasteboard/paste_run.h"
#include "app/pasteboard/paste_state.h"
#include "app/platform/app_host.h"
#include "app/platform/workspace.h"
#include "app/program/dictation_stop.h"
#include "app/state/app_state.h"
#include "core/runtime.h"

namespace tivro::program {

namespace hk = commands::recording::hotkeys;

// A translate target as a language code; none when absent, empty or not a language.
std::optional<std::string> normalize_translate_target(const std::optional<std::string>& target);

// The per-start overrides of a hotkey start written into the state (profile, model, languages,
// quality, translate target; a single stored language promoted to the profile), and what the
// dictation start receives. The overrides stay in the state whatever happens to the start.
[[nodiscard]] std::expected<hk::PreparedStart, commands::recording::RecordingError>
apply_toggle_start_overrides(AppState& state, const hk::ToggleStartRequest& request);

// Broadcasts an idle recording state that keeps the recorded duration (0 when unreadable).
void broadcast_idle(const platform::AppHandle& app, AppState& state);

// The desktop as the focus functions see it: the source application recorded by the service handler,
// the workspace's frontmost application and the host's main window.
class ProgramFocusSurface final : public hk::FocusSurface {
 public:
  ProgramFocusSurface(std::shared_ptr<AppState> state, platform::AppHandle app,
                      std::shared_ptr<platform::Workspace> workspace);

  std::optional<hk::SourceApp> source_app() override;
  std::optional<std::int32_t> current_frontmost_pid() override;
  std::optional<std::int32_t> last_external_frontmost_pid() override;
  bool is_own_bundle_id(std::string_view bundle_id) override;
  bool focused_snapshot_likely_unavailable(const std::optional<std::string>& bundle_id,
                                           const std::optional<std::string>& app_name) override;
  bool main_window_exists() override;
  [[nodiscard]] std::expected<bool, commands::recording::RecordingError> main_window_visible() override;
  [[nodiscard]] std::expected<bool, commands::recording::RecordingError> main_window_focused() override;
  [[nodiscard]] std::expected<void, commands::recording::RecordingError> show_main_window() override;
  [[nodiscard]] std::expected<void, commands::recording::RecordingError> focus_main_window() override;

 private:
  std::shared_ptr<AppState> state_;
  platform::AppHandle app_;
  std::shared_ptr<platform::Workspace> workspace_;
};

// Records the frontmost application as the dictation's source, for the focus restore and for the
// paste's target.
void capture_source_app_for_focus_restore(AppState& state, pasteboard::PasteState* paste,
                                          std::string_view label);

class StateHotkeyStartServices final : public hk::HotkeyStartServices {
 public:
  // `surface` is the command surface whose start entry the flow ends in; it must outlive this.
  StateHotkeyStartServices(std::shared_ptr<AppState> state,
                           const commands::recording::command_surface::SurfaceEnvironment* surface,
                           std::shared_ptr<pasteboard::PasteState> paste);

  std::string stored_llm_mode() override;
  [[nodiscard]] std::expected<std::any, commands::recording::RecordingError> lock_capture() override;
  [[nodiscard]] std::expected<std::any, commands::recording::RecordingError> reserve_capture_job(
      bool dictation) override;
  std::optional<std::string> meeting_blocks_capture() override;
  std::optional<hotkey::RecordingStatus> recording_status() override;
  std::uint64_t current_session_id() override;
  void supersede_stop() override;
  void store_prefer_internal_target(bool prefer) override;
  void capture_source_app_for_focus_restore() override;
  [[nodiscard]] std::expected<hk::PreparedStart, commands::recording::RecordingError> apply_overrides(
      const hk::ToggleStartRequest& request) override;
  [[nodiscard]] std::expected<void, commands::recording::RecordingError> start_recording(
      const hk::ToggleStartRequest& request, const hk::PreparedStart& prepared, std::any lease) override;
  void clear_start_flags() override;
  [[nodiscard]] std::expected<void, commands::recording::RecordingError> restore_focus_to_source_app()
      override;

 private:
  std::shared_ptr<AppState> state_;
  const commands::recording::command_surface::SurfaceEnvironment* surface_;
  std::shared_ptr<pasteboard::PasteState> paste_;
};

// The start request a hotkey start hands to the dictation start.
commands::recording::StartRequest toggle_start_request(const hk::ToggleStartRequest& request,
                                                       const hk::PreparedStart& prepared);

class StateHotkeyStopServices final : public hk::HotkeyStopServices {
 public:
  StateHotkeyStopServices(std::shared_ptr<AppState> state, platform::AppHandle app,
                          std::shared_ptr<ProgramStop> stop,
                          std::shared_ptr<commands::recording::StartServices> start_services);

  bool ptt_diagnostics_enabled() override;
  std::optional<std::string> professional_note_phase() override;
  [[nodiscard]] std::expected<bool, commands::recording::RecordingError> bridge_voice_stop(
      bool hold) override;
  std::uint64_t active_session_id() override;
  std::uint64_t session_counter() override;
  bool take_prefer_internal_target() override;
  [[nodiscard]] std::expected<hk::StopOutcome, commands::recording::RecordingError> stop_recording_pipeline(
      std::optional<ToggleTriggerMode> trigger) override;
  std::optional<hotkey::RecordingStatus> recording_status() override;
  hk::AssistantSnapshot assistant_session_snapshot() override;
  std::optional<std::int32_t> recording_context_pid() override;
  bool native_notch_enabled() override;

 private:
  std::shared_ptr<AppState> state_;
  platform::AppHandle app_;
  std::shared_ptr<ProgramStop> stop_;
  std::shared_ptr<commands::recording::StartServices> start_services_;
};

// Ends a live recording without a transcript: microphone, audio task, session, the capture
// reservation and the hotkey side back to idle. Used when a stop failed before it ended the recording
// (so the microphone never stays on after a stop the user asked for) and when the program quits.
// Does nothing when no recording is live. True when it tore something down.
bool end_live_recording(AppState& state, const platform::AppHandle& app,
                        commands::recording::StartServices& services, std::uint64_t session_id);

// Delivery of a hotkey stop through the paste run.
class PasteDeliveryServices final : public hk::StopDeliveryServices {
 public:
  // `checkpoints` (may be null: none recorded) must outlive the services.
  PasteDeliveryServices(std::shared_ptr<AppState> state, std::shared_ptr<pasteboard::PasteRun> run,
                        std::shared_ptr<pasteboard::PasteState> paste,
                        std::shared_ptr<platform::InputSynth> input, core::Runtime& runtime,
                        hk::FocusCheckpoints* checkpoints = nullptr);

  hk::FocusTask restore_focus_to_source_app() override;
  void release_modifier_keys() override;
  std::uint64_t next_paste_sequence() override;
  hk::PasteTask paste_transcript(hk::StopPasteRequest request) override;
  [[nodiscard]] std::expected<void, commands::recording::RecordingError> copy_paste_settings_clipboard_only()
      override;
  hk::PasteTask paste_text_clipboard_only(hk::StopPasteRequest request) override;
  void log_focus_snapshot(std::string_view label, bool prefer_internal_target, bool detached) override;

 private:
  std::shared_ptr<AppState> state_;
  std::shared_ptr<pasteboard::PasteRun> run_;
  std::shared_ptr<pasteboard::PasteState> paste_;
  std::shared_ptr<platform::InputSynth> input_;
  core::Runtime& runtime_;
  hk::FocusCheckpoints* checkpoints_;
  std::mutex settings_mutex_;
  std::optional<pasteboard::PasteSettings> clipboard_only_settings_;
};

}  // namespace tivro::program
