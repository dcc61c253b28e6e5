#include "app/commands/recording/cancel.h"

#include <fmt/format.h>

#include "app/audio/capture.h"
#include "app/base/hotkey_guards.h"
#include "app/commands/recording/audio_task.h"
#include "app/commands/recording/hotkeys/stop_flow.h"
#include "app/commands/recording/recording_state.h"
#include "app/state/app_state.h"
#include "app/toggle_hotkey.h"
#include "app/utils/memory.h"
#include "core/log.h"

namespace tivro::commands::recording {

namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

TIVRO_DEFINE_LOGGER("tivro::commands::recording::cancel");

// Raised for the whole teardown; cleared on every exit, so a failed cancel never blocks the next one.
struct CancelMarkerRelease {
  AppState& state;
  std::uint64_t session_id;
  ~CancelMarkerRelease() {
    if (session_id != 0) state.forget_dictation_attempt(session_id);
    state.session.session_cancel_marker->store(0);
  }
};

// Stops the microphone; an error only for a poisoned capture slot.
std::expected<void, RecordingError> stop_microphone(AppState& state) {
  std::shared_ptr<audio::AudioCapture> capture;
  {
    auto slot = state.capture.audio_capture.lock();
    if (slot.poisoned()) return core::fail(RecordingErrorKind::Internal, kPoisoned);
    capture = *slot;
  }
  if (!capture) return {};
  // A capture still starting gives up instead of opening the stream after the cancel.
  capture->startup_cancel_flag()->store(true);
  capture->stop_capture();
  capture->set_handoff_telemetry(nullptr);
  state.capture.capture_handoff_telemetry.set(nullptr);
  return {};
}

// Empties the recording buffer; an error only for a poisoned buffer lock.
std::expected<void, RecordingError> free_recording_buffer(AppState& state) {
  std::vector<float> taken;
  {
    auto buffer = state.capture.recording_samples.lock();
    if (buffer.poisoned()) return core::fail(RecordingErrorKind::Internal, kPoisoned);
    taken.swap(*buffer);
  }
  const std::size_t bytes = taken.capacity() * sizeof(float);
  if (bytes >= kReportFreedBufferBytes) {
    logger()->info("Cancelled recording freed ~{:.2f} MB from audio buffer",
                   static_cast<double>(bytes) / 1'048'576.0);
  }
  const bool had_capacity = taken.capacity() > 0;
  std::vector<float>().swap(taken);
  if (had_capacity) utils::memory::release_memory_to_os();
  return {};
}

}  // namespace

void abort_hotkey_flows_for_cancel(HotkeyFlowFlags& flags) {
  // Counted before the stop guard is freed, so a stop that acquires it afterwards is not taken for
  // the one this cancel overtook.
  flags.TOGGLE_STOP_FLUSH_EPOCH.fetch_add(1);
  clear_toggle_stop_guard(flags);
  flags.TOGGLE_STOP_PASTE_ABORTED.store(true);
  flags.TOGGLE_START_ABORTED.store(true);
}

std::expected<void, RecordingError> cancel_recording_with_runtime(const platform::AppHandle& app,
                                                                  AppState& state, CancelServices& services) {
  logger()->info("Cancelling recording...");
  state.capture.onboarding_recording_active->store(false);
  if (!state.try_begin_cancel()) {
    logger()->info("Cancel already in flight; skipping duplicate request");
    return {};
  }
  std::uint64_t session_id = state.session.recording_session_id->load();
  if (session_id == 0) session_id = state.session.recording_terminal_session->load();
  CancelMarkerRelease release{state, session_id};
  std::optional<RecordingError> failure;
  auto fail = [&](RecordingError error) {
    if (!failure) failure = std::move(error);
  };

  if (session_id != 0 && services.cancel_llm_rewrite(session_id)) {
    logger()->info("Cancelled in-flight LLM rewrite during recording cancel session_id={}", session_id);
  }
  state.clear_recording_session();
  services.clear_session_llm_override();
  services.hide_recording_surfaces();
  services.stop_background_work();

  broadcast_recording_state(app, state, make_recording_state(false, false, 0, state));
  abort_hotkey_flows_for_cancel(*state.hotkey.hotkey_flow);
  update_tray_icon(app, false);
  services.release_models();

  if (auto r = services.unregister_escape_key(); !r) {
    logger()->warn("⚠️ Failed to unregister Escape key: {}", r.error().message);
  }
  if (auto r = services.stop_preview_decoder(); !r) {
    logger()->warn("⚠️ Failed to stop preview decoder during cancel: {}", r.error().message);
  } else {
    logger()->info("✅ Preview decoder stopped after cancel");
  }
  if (auto r = stop_microphone(state); !r) fail(r.error());
  if (auto r = services.stop_system_audio(); !r) {
    logger()->warn("Failed to stop system audio capture on main thread: {}", r.error().message);
  }
  // The audio task ends without anything being transcribed; what it drains is thrown away below.
  (void)drain_recording_audio_task(state);
  if (session_id != 0) {
    services.abort_cloud_upload(session_id);
    services.clear_prepared_finalize_context(session_id);
  }
  state.capture.recording_started_at.set(std::nullopt);
  state.capture.current_recording_audio_pipeline.set(std::nullopt);
  if (auto r = free_recording_buffer(state); !r) fail(r.error());
  if (auto r = services.stop_streaming_decoder(); !r) fail(r.error());
  // The capture slot is free for the next dictation once the microphone and the audio task are down.
  state.dictation.active_capture_lease.set(std::nullopt);

  if (auto runtime = clone_mutex_value(state.hotkey.toggle_hotkey_manager)) {
    runtime->sync_with_external_state(false);
    logger()->info("✓ Synced toggle hotkey state to Idle after cancel");
  }
  if (auto r = sync_unified_hotkey_toggle(state, false, "cancel_recording cleanup"); !r) fail(r.error());
  if (failure) return std::unexpected(*failure);
  logger()->info("Recording cancelled successfully");
  return {};
}

void cancel_active_recording(const platform::AppHandle& app, AppState& state, CancelServices& services,
                             std::string_view source) {
  if (auto note = state.professional_note_session();
      note && note->phase != ProfessionalNotePhase::Generating) {
    logger()->info("Escape cancel ignored while a professional note session is active ({})", source);
    return;
  }
  bool active = false;
  {
    auto rs = state.session.recording_state.lock();
    active = !rs.poisoned() && rs->is_recording && !rs->is_processing;
  }
  if (active) {
    logger()->info("Escape cancel received ({})", source);
    if (auto r = cancel_recording_with_runtime(app, state, services); !r) {
      logger()->warn("Escape cancel failed ({}): {}", source, r.error().message);
    }
    return;
  }
  if (state.hotkey.hotkey_flow->TOGGLE_START_IN_FLIGHT.load()) {
    state.hotkey.hotkey_flow->TOGGLE_START_ABORTED.store(true);
    logger()->info("Escape during in-flight toggle start ({}): signalled abort", source);
    return;
  }
  logger()->debug("Escape cancel ignored ({}): no active recording", source);
}

core::Task<void> spawn_cancel_from_hotkey(core::Runtime& runtime, platform::AppHandle app,
                                          std::shared_ptr<AppState> state,
                                          std::shared_ptr<CancelServices> services, std::string source) {
  return runtime.spawn(
      [app = std::move(app), state = std::move(state), services = std::move(services),
       source = std::move(source)] { cancel_active_recording(app, *state, *services, source); },
      "hotkey-cancel");
}

core::Task<void> spawn_close_agent_from_hotkey(core::Runtime& runtime, platform::AppHandle app,
                                               std::shared_ptr<AppState> state,
                                               std::shared_ptr<CancelServices> services, std::string source) {
  return runtime.spawn(
      [app = std::move(app), state = std::move(state), services = std::move(services),
       source = std::move(source)] {
        cancel_active_recording(app, *state, *services, source);
        if (agent_conversation_exists(*state)) {
          logger()->info("agent: close-via-esc-hotkey ({})", source);
          force_close_agent_conversation(*state, "esc_global_hotkey");
        } else {
          state->hotkey.agent_panel_visible->store(false);
          logger()->debug("agent close-via-esc ignored ({}): no active Agent conversation", source);
        }
      },
      "hotkey-close-agent");
}

}  // namespace tivro::commands::recording
