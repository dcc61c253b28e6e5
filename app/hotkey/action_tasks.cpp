#include "app/hotkey/action_tasks.h"

#include <fmt/format.h>

#include "app/base/hotkey_guards.h"
#include "core/log.h"

namespace tivro::hotkey {

namespace {

TIVRO_DEFINE_LOGGER("tivro::hotkey");

std::uint64_t elapsed_since(core::Clock& clock, core::Clock::time_point since) {
  return elapsed_ms(clock.now() - since);
}

void run_hold_fallback(const HotkeyServices& services, bool start) {
  services.clock().sleep_for(kHoldFallbackDelay);
  auto& backend = *services.backend;
  const auto snap = read_backend_snapshot(backend);
  const bool should_trigger = start ? (!snap.frontend_acknowledged && !snap.has_active_session &&
                                       !snap.is_recording && !snap.is_processing)
                                    : (snap.has_active_session || snap.is_recording);
  if (services.diagnostics()) {
    logger()->info(
        "PTT diagnostics: evaluated backend hold fallback action={} is_recording={} is_processing={} "
        "has_active_session={} frontend_acknowledged={} should_trigger={}",
        start ? "start" : "stop", snap.is_recording, snap.is_processing, snap.has_active_session,
        snap.frontend_acknowledged, should_trigger);
  }
  if (!should_trigger) return;
  // The toggle entries report their own failures to the log and the pages; a fallback has no more to do.
  if (start) {
    logger()->warn("⚠️ Hold fallback start triggered (frontend inactive)");
    static_cast<void>(backend.handle_toggle_start_recording(ToggleTriggerMode::Hold));
  } else {
    logger()->warn("⚠️ Hold fallback stop triggered (frontend inactive)");
    static_cast<void>(backend.handle_toggle_stop_recording());
  }
}

void run_toggle_fallback(const HotkeyServices& services, bool start) {
  services.clock().sleep_for(kToggleFallbackDelay);
  auto& backend = *services.backend;
  const auto snap = read_backend_snapshot(backend);
  const bool idle = !snap.has_active_session && !snap.is_recording && !snap.is_processing;
  // The toggle entries report their own failures to the log and the pages; a fallback has no more to do.
  if (start && !snap.frontend_acknowledged) {
    if (idle) {
      logger()->warn("⚠️ Toggle fallback start triggered (frontend inactive)");
      static_cast<void>(backend.handle_toggle_start_recording(std::nullopt));
    }
    return;
  }
  if (!start && snap.is_recording) {
    logger()->warn("⚠️ Toggle fallback stop triggered (frontend inactive)");
    static_cast<void>(backend.handle_toggle_stop_recording());
    return;
  }
  if (start && idle) {
    logger()->info("⏭️ Toggle fallback start skipped because the renderer acknowledged the hotkey");
  }
}

void run_agent_start(const HotkeyServices& services) {
  auto& backend = *services.backend;
  const bool live = backend.run_agent_bootstrap();
  if (services.optimistic_notch) services.optimistic_notch->start(backend);
  if (live) return;
  backend.prepare_agent_language_model();
}

}  // namespace

BackendSnapshot read_backend_snapshot(HotkeyBackend& backend) {
  BackendSnapshot snap;
  if (auto status = backend.recording_status()) {
    snap.is_recording = status->is_recording;
    snap.is_processing = status->is_processing;
  }
  snap.has_active_session = backend.current_session_id() != 0;
  snap.frontend_acknowledged = backend.toggle_start_acknowledged();
  return snap;
}

bool backend_is_idle(HotkeyBackend& backend) {
  auto status = backend.recording_status();
  if (!status) return false;
  return !status->is_recording && !status->is_processing && backend.current_session_id() == 0;
}

void spawn_hold_release_confirmation(const UnifiedHotkeyContext& context, const HotkeyServices& services,
                                     std::string hold_combo, std::string source) {
  services.spawn(
      [services, key_state_mutex = context.key_state_mutex, key_state = context.key_state,
       hold_active = context.hold_active, toggle_active = context.toggle_active, events = context.events,
       emitter = context.event_emitter, app = context.app_handle, hold_combo = std::move(hold_combo),
       source = std::move(source)] {
        services.clock().sleep_for(kHoldReleaseConfirmDelay);
        bool still_released;
        {
          std::lock_guard lock(*key_state_mutex);
          still_released = key_state->to_string() != hold_combo;
        }
        if (services.diagnostics()) {
          logger()->info(
              "PTT diagnostics: evaluated hold release confirmation source={} combo={} still_released={} "
              "confirm_delay_ms=40",
              source, hold_combo, still_released);
        }
        if (!still_released) {
          logger()->debug("⏭️ Ignored transient hold release source={} delay_ms=40", source);
          return;
        }
        // Only the confirmation that finds the hold still on ends it; a later one finds it off.
        const bool was_active = hold_active->with([&](bool& active) {
          if (!active) return false;
          active = false;
          toggle_active->set(false);
          return true;
        });
        if (!was_active) return;
        if (emitter) {
          emitter("hold-stop-recording");
          logger()->info(
              "🎯 Emitted hold-stop-recording after confirmed release source={} binding=hold delay_ms=40",
              source);
        }
        if (app && services.backend) schedule_hold_fallback(services, false);
        record_event_common(*events, hold_combo, "stop_recording", true,
                            fmt::format("source={};mode=hold;confirmed=true", source));
      },
      "hold-release-confirmation");
}

void schedule_hold_fallback(const HotkeyServices& services, bool start) {
  if (services.diagnostics()) {
    logger()->info("PTT diagnostics: scheduled backend hold fallback action={} fallback_delay_ms=120",
                   start ? "start" : "stop");
  }
  services.spawn([services, start] { run_hold_fallback(services, start); }, "hold-fallback");
}

void schedule_toggle_fallback(const HotkeyServices& services, bool start) {
  services.spawn([services, start] { run_toggle_fallback(services, start); }, "toggle-fallback");
}

void start_agent_from_hotkey(const HotkeyServices& services) {
  auto& backend = *services.backend;
  if (!backend.assistant_enabled()) {
    logger()->info("Tivro Agent shortcut ignored because Agent is disabled");
    return;
  }
  backend.swap_toggle_start_acknowledged(false);
  play_native_start_cue(backend, services.ptt_diagnostics);
  backend.set_pending_recording_kind(backend.agent_conversation_exists() ? RecordingKind::AgentRefine
                                                                         : RecordingKind::AgentNew);
  backend.capture_session_llm_defaults_if_missing();
  backend.set_session_llm_override("assistant");
  services.spawn([services] { run_agent_start(services); }, "agent-start");
}

void spawn_agent_deferred_restart(const UnifiedHotkeyContext& context, const HotkeyServices& services,
                                  std::string combo, std::string source) {
  services.spawn(
      [services, toggle_active = context.toggle_active, toggle_guard = context.toggle_guard,
       events = context.events, emitter = context.event_emitter, combo = std::move(combo),
       source = std::move(source)] {
        struct ClearPending {
          HotkeyFlowFlags& flags;
          ~ClearPending() { flags.AGENT_DEFERRED_RESTART_PENDING.exchange(false); }
        } clear_pending{*services.flags};
        auto& clock = services.clock();
        auto& backend = *services.backend;
        const auto began = clock.now();
        while (services.flags->TOGGLE_START_IN_FLIGHT.load()) {
          if (clock.now() - began >= kAgentDeferredRestartWait) {
            logger()->warn(
                "⏭️ Agent deferred restart timed out waiting for backend start guard source={} "
                "timeout_ms=750",
                source);
            return;
          }
          clock.sleep_for(kAgentDeferredRestartPoll);
        }
        if (!backend_is_idle(backend)) {
          logger()->info("⏭️ Agent deferred restart skipped: backend no longer idle source={}", source);
          return;
        }
        if (backend.practice_in_front()) {
          logger()->info("⏭️ Agent deferred restart dropped: onboarding Ask warm-up source={}", source);
          return;
        }
        // The Agent may have been switched off while the press waited: then nothing is started and
        // the hotkey state is left idle, as for a direct press.
        if (!backend.assistant_enabled()) {
          logger()->info("Tivro Agent shortcut ignored because Agent is disabled");
          return;
        }
        const bool already = toggle_active->with([](bool& active) {
          if (active) return true;
          active = true;
          return false;
        });
        if (already) {
          logger()->info("⏭️ Agent deferred restart skipped: native toggle already active source={}",
                         source);
          return;
        }
        start_agent_from_hotkey(services);
        if (emitter) {
          emitter("toggle-start-recording");
          logger()->info("🎯 Emitted deferred toggle-start-recording for agent combo source={} elapsed_ms={}",
                         source, elapsed_since(clock, began));
        }
        record_event_common(*events, combo, "start_recording", true,
                            fmt::format("source={};mode=agent;deferred=true", source));
        toggle_guard->set(ToggleDispatchGuard{combo, clock.now(), "start_recording"});
      },
      "agent-deferred-restart");
}

}  // namespace tivro::hotkey
