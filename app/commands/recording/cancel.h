#pragma once
// Cancelling a dictation throws it away: nothing is transcribed, cleaned up, pasted or saved. The
// teardown stops the capture, resets the per-recording state, publishes idle and leaves the hotkey
// machinery idle with both abort signals raised, so that a start still in flight gives up at its next
// checkpoint and a stop still in flight never pastes. The Escape key reaches it through
// `spawn_cancel_from_hotkey`, which first decides whether there is anything to cancel.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/base/hotkey_guards.h"
#include "app/commands/recording/error.h"
#include "app/platform/app_host.h"
#include "core/runtime.h"

namespace tivro {
class AppState;
namespace platform {
class AppHandle;
}
}  // namespace tivro

namespace tivro::commands::recording {

// The parts of the teardown that belong to subsystems beside the recorder (language-model rewrites,
// overlays and panels, decoders, the cloud upload, the system-audio capture, the borrowed Escape
// key). Every default does nothing and succeeds.
class CancelServices {
 public:
  virtual ~CancelServices() = default;
  // Cancels the session's language-model rewrite; true when one was running.
  virtual bool cancel_llm_rewrite(std::uint64_t /*session_id*/) { return false; }
  virtual void clear_session_llm_override() {}
  // Mode picker, assistant turn and panel.
  virtual void hide_recording_surfaces() {}
  // Streaming preview, wake detection and the live preview text.
  virtual void stop_background_work() {}
  // Tells the local language model that no recording runs any more.
  virtual void release_models() {}
  [[nodiscard]] virtual std::expected<void, RecordingError> unregister_escape_key() { return {}; }
  [[nodiscard]] virtual std::expected<void, RecordingError> stop_preview_decoder() { return {}; }
  [[nodiscard]] virtual std::expected<void, RecordingError> stop_system_audio() { return {}; }
  virtual void abort_cloud_upload(std::uint64_t /*session_id*/) {}
  virtual void clear_prepared_finalize_context(std::uint64_t /*session_id*/) {}
  // Stops the streaming decoder without transcription; its failure fails the cancel.
  [[nodiscard]] virtual std::expected<void, RecordingError> stop_streaming_decoder() { return {}; }
};

// A buffer of at least this many bytes is reported when a cancel frees it.
inline constexpr std::size_t kReportFreedBufferBytes = 4'194'304;

// Tells the hotkey flows that the recording was cancelled: a start still in flight aborts at its next
// checkpoint, and a stop still in flight (whose guard is freed) skips its paste, even when a later
// stop clears the shared paste veto, because the stop flush counter moved past the value it saw.
void abort_hotkey_flows_for_cancel(HotkeyFlowFlags& flags);

// Tears the running dictation down. A second cancel while one runs succeeds without doing anything.
// Errors (a poisoned capture or buffer lock, a decoder that would not stop, a failed hotkey sync) are
// returned after the rest of the teardown has still run.
[[nodiscard]] std::expected<void, RecordingError> cancel_recording_with_runtime(
    const platform::AppHandle& app, AppState& state, CancelServices& services);

// The Escape cancel: a recording that runs is torn down; a hotkey start still in flight is told to
// abort; a professional note that records is left alone. Never fails; failures are logged.
void cancel_active_recording(const platform::AppHandle& app, AppState& state, CancelServices& services,
                             std::string_view source);

// Runs `cancel_active_recording` as a task and returns at once; the task may be dropped.
core::Task<void> spawn_cancel_from_hotkey(core::Runtime& runtime, platform::AppHandle app,
                                          std::shared_ptr<AppState> state,
                                          std::shared_ptr<CancelServices> services, std::string source);

// Escape while the Agent may be open: cancels the recording, then closes an Agent conversation if one
// exists, or else only marks the Agent panel as not shown.
core::Task<void> spawn_close_agent_from_hotkey(core::Runtime& runtime, platform::AppHandle app,
                                               std::shared_ptr<AppState> state,
                                               std::shared_ptr<CancelServices> services, std::string source);

}  // namespace tivro::commands::recording
