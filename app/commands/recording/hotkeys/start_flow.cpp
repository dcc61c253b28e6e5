#include "app/commands/recording/hotkeys/start_flow.h"

#include "app/base/hotkey_guards.h"
#include "app/commands/recording/hotkeys/stop_flow.h"
#include "core/log.h"

namespace tivro::commands::recording::hotkeys {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::hotkeys");

void checkpoint(const HotkeyStartDeps& deps, std::string_view name, bool prefer_internal_target) {
  if (deps.checkpoints) deps.checkpoints->log_focus_snapshot(name, prefer_internal_target, false);
}

bool busy_now(HotkeyStartServices& s) {
  auto status = s.recording_status();
  return (status && (status->is_recording || status->is_processing)) || s.current_session_id() != 0;
}

std::expected<void, RecordingError> run_guarded(const HotkeyStartDeps& deps,
                                                const ToggleStartRequest& request, bool& reset_on_error) {
  auto& s = *deps.services;
  auto& flags = *deps.flags;
  flags.TOGGLE_START_ABORTED.store(false);
  const bool assistant =
      request.llm_override ? *request.llm_override == "assistant" : s.stored_llm_mode() == "assistant";

  std::optional<std::any> lease;
  {
    auto gate = s.lock_capture();
    if (flags.TOGGLE_START_ABORTED.exchange(false)) {
      reset_on_error = false;
      abort_in_flight_toggle_start(deps.reset);
      return {};
    }
    if (!gate) return std::unexpected(gate.error());
    auto reserved = s.reserve_capture_job(!assistant);
    if (!reserved) return std::unexpected(reserved.error());
    lease = std::move(*reserved);
  }  // the gate is held across the reservation only

  if (auto reason = s.meeting_blocks_capture()) {
    logger()->info("🎤 Toggle start blocked by meeting state: {}", *reason);
    reset_toggle_runtime_after_failed_start(deps.reset, "toggle-start blocked by meeting state");
    reset_on_error = false;
    return core::fail(RecordingErrorKind::Busy, *reason);
  }
  if (flags.TOGGLE_START_ABORTED.exchange(false)) {
    logger()->warn("🛑 Toggle start aborted by cancel before capture began (checkpoint=prepare)");
    reset_on_error = false;
    abort_in_flight_toggle_start(deps.reset);
    return {};
  }

  auto status = s.recording_status();
  const bool active = status && (status->is_recording || status->is_processing);
  auto& clock = *deps.clock;
  if (flags.TOGGLE_STOP_IN_FLIGHT.load() && !busy_now(s)) {
    auto age = toggle_stop_in_flight_age_ms(flags, clock);
    logger()->warn(
        "♻️ Cleared stale toggle stop guard while backend was already idle active_snapshot=false "
        "stop_guard_age_ms={}",
        age ? std::to_string(*age) : "none");
    clear_toggle_stop_guard(flags);
  }
  if (flags.TOGGLE_STOP_IN_FLIGHT.load()) {
    auto age = toggle_stop_in_flight_age_ms(flags, clock);
    logger()->warn(
        "♻️ Toggle start flushed a still-active stop guard on re-press; starting clean "
        "stop_guard_age_ms={}",
        age ? std::to_string(*age) : "none");
    // Marked before the guard is freed, so a stop that acquires it afterwards is not taken for the
    // flushed one.
    flags.TOGGLE_STOP_FLUSH_EPOCH.fetch_add(1);
    clear_toggle_stop_guard(flags);
    flags.TOGGLE_STOP_PASTE_ABORTED.store(true);
    s.supersede_stop();
    // The new dictation empties the shared buffer and takes the microphone: not before the
    // superseded stop holds its own audio.
    if (!flags.TOGGLE_STOP_AUDIO_CUSTODY.wait_released(clock, kStopAudioCustodyLimit)) {
      logger()->warn(
          "⏱️ Toggle start proceeds while the superseded stop still holds its audio waited_ms={}",
          elapsed_ms(kStopAudioCustodyLimit));
    }
  } else if (active) {
    logger()->info("🎤 Toggle start ignored: recording already active");
    return {};
  }

  logger()->info("🎤 Toggle hotkey triggered: Starting recording");
  const bool prefer =
      resolve_prefer_internal_target(*deps.focus, request.prefer_internal_target.value_or(false));
  s.store_prefer_internal_target(prefer);
  s.capture_source_app_for_focus_restore();
  auto prepared = s.apply_overrides(request);
  if (!prepared) return std::unexpected(prepared.error());

  checkpoint(deps, "toggle-start-before-start-recording", prefer);
  if (flags.TOGGLE_START_ABORTED.exchange(false)) {
    logger()->warn("🛑 Toggle start aborted by cancel before capture began (checkpoint=pre-capture)");
    reset_on_error = false;
    abort_in_flight_toggle_start(deps.reset);
    return {};
  }
  if (auto started = s.start_recording(request, *prepared, std::move(*lease)); !started) {
    s.clear_start_flags();
    return std::unexpected(started.error());
  }

  checkpoint(deps, "toggle-start-after-start-recording", prefer);
  const auto source = deps.focus->source_app();
  const std::optional<std::string> source_bundle = source ? std::optional(source->bundle_id) : std::nullopt;
  if (!should_refresh_focus_after_hotkey_start(*deps.focus, busy_now(s), prefer, source_bundle)) return {};
  checkpoint(deps, "toggle-start-before-start-repair", prefer);
  clock.sleep_for(std::chrono::milliseconds(35));
  logger()->info("Start-time key focus repair requested bundle={} pid={}", source_bundle.value_or("none"),
                 source ? std::to_string(source->pid) : "none");
  if (auto restored = s.restore_focus_to_source_app(); !restored) {
    logger()->warn("Start-time focus repair failed: {}", restored.error().message);
    return {};
  }
  settle_focus_after_restore(*deps.focus, clock);
  clock.sleep_for(std::chrono::milliseconds(20));
  checkpoint(deps, "toggle-start-after-start-repair", prefer);
  logger()->info("Start-time key focus repair complete");
  return {};
}

}  // namespace

std::expected<void, RecordingError> run_hotkey_start_flow(const HotkeyStartDeps& deps,
                                                          const ToggleStartRequest& request) {
  auto guard = ToggleInFlightGuard::try_acquire(deps.flags->TOGGLE_START_IN_FLIGHT, "start", *deps.clock);
  if (!guard) return {};
  bool reset_on_error = true;
  auto result = run_guarded(deps, request, reset_on_error);
  // The handler flipped the hotkey side to recording at the press: every refusal or failure must flip
  // it back, or the next hands-free press would be taken for a stop.
  if (!result && reset_on_error) reset_toggle_runtime_after_failed_start(deps.reset, "toggle-start failed");
  return result;
}

}  // namespace tivro::commands::recording::hotkeys
