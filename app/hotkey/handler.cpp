#include "app/hotkey/handler.h"

#include <fmt/format.h>

#include <array>

#include "app/base/hotkey_guards.h"
#include "app/hotkey/action_tasks.h"
#include "app/hotkey/blocker.h"
#include "core/log.h"

namespace tivro::hotkey {

namespace {

TIVRO_DEFINE_LOGGER("tivro::hotkey");

std::string_view or_none(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : "none";
}

bool is_fn_free_capture_key(std::string combo) {
  for (std::string_view symbol : {"⌘", "⌃", "⌥", "⇧"}) {
    for (auto at = combo.find(symbol); at != std::string::npos; at = combo.find(symbol)) {
      combo.erase(at, symbol.size());
    }
  }
  static constexpr std::array<std::string_view, 8> keys{"F13", "F14", "F15", "F16",
                                                        "F17", "F18", "F19", "F20"};
  for (auto key : keys) {
    if (combo == key) return true;
  }
  return false;
}

bool has_app(const UnifiedHotkeyContext& context, const HotkeyServices& services) {
  return context.app_handle && services.backend;
}

void emit(const UnifiedHotkeyContext& context, std::string_view event) {
  if (context.event_emitter) context.event_emitter(event);
}

void capture_step(UnifiedHotkeyContext& context, const std::string& combo, std::string_view source) {
  context.captured_hotkey->set(combo);
  auto log = logger();
  log->info("📝 Captured hotkey combination from unified monitor source={}", source);
  if (!combo_contains_fn(combo) && !is_fn_free_capture_key(combo)) return;
  if (!context.app_handle) {
    log->warn("Captured hotkey from unified monitor but no app handle was available source={}", source);
    return;
  }
  if (auto sent = context.app_handle->emit_to_all_json("hotkey-captured", core::Json(combo)); sent) {
    log->info("📝 Emitted hotkey-captured from unified monitor source={}", source);
  } else {
    log->warn("Failed to emit hotkey-captured from unified monitor source={} error={}", source, sent.error());
  }
}

bool guard_hit(const std::optional<ToggleDispatchGuard>& guard, const std::string& combo, core::Clock& clock,
               std::uint64_t& elapsed) {
  if (!guard || guard->combo != combo) return false;
  elapsed = elapsed_ms(clock.now() - guard->dispatched_at);
  return clock.now() - guard->dispatched_at < kToggleGuardWindow;
}

void hold_press(UnifiedHotkeyContext& context, const HotkeyServices& services, const std::string& combo,
                std::string_view source) {
  if (professional_note_hotkey_blocker(context, services, combo, source, "hold")) return;
  const bool app = has_app(context, services);
  enum class Outcome { AlreadyHolding, Busy, Start };
  const Outcome outcome = context.hold_active->with([&](bool& hold_active) {
    if (hold_active) return Outcome::AlreadyHolding;
    return context.toggle_active->with([&](bool& toggle_active) {
      if (toggle_active && app) {
        auto status = services.backend->recording_status();
        const bool busy = status && (status->is_recording || status->is_processing);
        if (!busy && services.backend->current_session_id() == 0) {
          toggle_active = false;
          logger()->warn("♻️ Recovered stale hotkey active state before hold start source={}", source);
        }
      }
      if (toggle_active) return Outcome::Busy;
      if (services.diagnostics()) {
        logger()->info(
            "PTT diagnostics: activating hold hotkey start path source={} combo={} backend_active=false",
            source, combo);
      }
      toggle_active = true;
      hold_active = true;
      return Outcome::Start;
    });
  });
  if (outcome == Outcome::AlreadyHolding) return;
  if (outcome == Outcome::Busy) {
    logger()->info("⏭️ Hold hotkey press ignored: recording already active source={}", source);
    return;
  }
  if (app) {
    // A start acknowledged earlier must not stop the hold fallback from starting this recording.
    services.backend->swap_toggle_start_acknowledged(false);
    services.start_feedback();
  }
  if (context.event_emitter) {
    emit(context, "hold-start-recording");
    logger()->info("🎯 Emitted hold-start-recording source={} binding=hold", source);
  }
  if (app) schedule_hold_fallback(services, true);
  record_event_common(*context.events, combo, "start_recording", true,
                      fmt::format("source={};mode=hold", source));
}

// The guard is read and written in short holds rather than across the press: the press emits events
// and calls into the application, and none of that may run under a lock the application's own
// callbacks (the recording state mirror clears the guard) take. Presses are already serialised by
// the key-state lock their caller holds.
bool duplicate_press(const UnifiedHotkeyContext& context, const std::string& combo, core::Clock& clock,
                     std::string_view what, std::string_view source) {
  const auto guard = context.toggle_guard->get();
  std::uint64_t elapsed = 0;
  if (!guard_hit(guard, combo, clock, elapsed)) return false;
  logger()->info("⏭️ {} suppressed duplicate event source={} last_action={} elapsed_ms={}", what, source,
                 guard->action, elapsed);
  return true;
}

void hands_free_press(UnifiedHotkeyContext& context, const HotkeyServices& services, const std::string& combo,
                      std::string_view source) {
  auto& clock = services.clock();
  if (duplicate_press(context, combo, clock, "Toggle guard", source)) return;
  if (professional_note_hotkey_blocker(context, services, combo, source, "toggle")) {
    context.toggle_guard->set(ToggleDispatchGuard{combo, clock.now(), "recording_blocked"});
    return;
  }
  const bool app = has_app(context, services);
  const bool was = context.toggle_active->with([](bool& active) {
    const bool before = active;
    active = !before;
    return before;
  });
  std::string_view action;
  if (!was) {
    if (app) {
      services.backend->swap_toggle_start_acknowledged(false);
      services.start_feedback();
    }
    if (context.event_emitter) {
      emit(context, "toggle-start-recording");
      logger()->info("🎯 Emitted toggle-start-recording binding=hands_free");
    }
    action = "start_recording";
  } else {
    if (context.event_emitter) {
      emit(context, "toggle-stop-recording");
      logger()->info("🎯 Emitted toggle-stop-recording binding=hands_free");
    }
    action = "stop_recording";
  }
  context.toggle_guard->set(ToggleDispatchGuard{combo, clock.now(), action});
  logger()->info("🎯 Toggle hotkey event source={} action={} active_before={} active_after={}", source, action,
                 was, !was);
  if (services.diagnostics()) {
    logger()->info(
        "PTT diagnostics: toggle hotkey state transition source={} combo={} action={} active_before={} "
        "active_after={} guard_window_ms=250",
        source, combo, action, was, !was);
  }
  record_event_common(*context.events, combo, std::string(action), true, fmt::format("source={}", source));
  if (app) schedule_toggle_fallback(services, !was);
}

void agent_press(UnifiedHotkeyContext& context, const HotkeyServices& services, const std::string& combo,
                 std::string_view source) {
  auto& clock = services.clock();
  if (duplicate_press(context, combo, clock, "Agent toggle guard", source)) return;
  if (professional_note_hotkey_blocker(context, services, combo, source, "agent")) {
    context.toggle_guard->set(ToggleDispatchGuard{combo, clock.now(), "recording_blocked"});
    return;
  }
  const bool app = has_app(context, services);
  const bool stopped = context.toggle_active->with([](bool& active) {
    if (!active) return false;
    active = false;
    return true;
  });
  if (stopped) {
    if (context.event_emitter) {
      emit(context, "toggle-stop-recording");
      logger()->info("🎯 Emitted toggle-stop-recording binding=agent");
    }
    context.toggle_guard->set(ToggleDispatchGuard{combo, clock.now(), "stop_recording"});
    record_event_common(*context.events, combo, "stop_recording", true,
                        fmt::format("source={};action=agent", source));
    return;
  }
  if (app && services.backend->practice_in_front()) {
    logger()->info("⏭️ Agent press dropped: onboarding Ask warm-up source={}", source);
    return;
  }
  // With the Agent switched off a press must not look like a start to the pages, or they would begin
  // a plain dictation and take the next press for a stop.
  if (app && !services.backend->assistant_enabled()) {
    logger()->info("Tivro Agent shortcut ignored because Agent is disabled");
    return;
  }
  if (services.flags->TOGGLE_START_IN_FLIGHT.load()) {
    bool deferred = false;
    if (app && backend_is_idle(*services.backend)) {
      deferred = true;
      bool expected = false;
      if (services.flags->AGENT_DEFERRED_RESTART_PENDING.compare_exchange_strong(expected, true)) {
        spawn_agent_deferred_restart(context, services, combo, std::string(source));
      } else {
        logger()->info("⏭️ Agent deferred restart already pending; coalescing suppressed press source={}",
                       source);
      }
    }
    logger()->info(
        "⏭️ Agent start suppressed: backend toggle start still in flight (avoids phantom panel) "
        "source={} "
        "deferred_restart={}",
        source, deferred);
    return;
  }
  context.toggle_active->set(true);
  if (app) start_agent_from_hotkey(services);
  if (context.event_emitter) {
    emit(context, "toggle-start-recording");
    logger()->info("🎯 Emitted toggle-start-recording binding=agent");
  }
  context.toggle_guard->set(ToggleDispatchGuard{combo, clock.now(), "start_recording"});
  record_event_common(*context.events, combo, "start_recording", true,
                      fmt::format("source={};action=agent", source));
}

void trace_fn_skip(std::string_view source, const std::string& combo, std::string_view reason) {
  logger()->trace("🌐 Runtime Fn hotkey skipped source={} current_combo={} reason={}", source, combo, reason);
}

}  // namespace

bool combo_contains_fn(std::string_view combo) {
  return combo.find("Fn") != std::string_view::npos;
}

std::optional<std::string> registered_combo_for_mode(const UnifiedHotkeyContext& context,
                                                     ActionHotkeyMode mode) {
  return context.hotkey_for(mode);
}

void handle_unified_key_event(UnifiedHotkeyContext& context, const HotkeyServices& services,
                              const UnifiedKeyState& state, bool pressed, std::string_view source) {
  const std::string combo = state.to_string();
  const bool fn = combo_contains_fn(combo);

  if (!pressed) {
    if (auto hold = registered_combo_for_mode(context, ActionHotkeyMode::Hold)) {
      const bool hold_active = context.hold_active->get();
      const bool schedule = hold_active && combo != *hold;
      if (fn || (hold_active && combo_contains_fn(*hold))) {
        logger()->trace(
            "🌐 Runtime Fn hold release compare source={} current_combo={} registered_hold_combo={} "
            "hold_active={} "
            "will_schedule_stop={}",
            source, combo, *hold, hold_active, schedule);
      }
      if (schedule) {
        if (services.diagnostics()) {
          logger()->info(
              "PTT diagnostics: scheduled hold stop confirmation source={} combo={} confirm_delay_ms=40",
              source, *hold);
        }
        spawn_hold_release_confirmation(context, services, *hold, std::string(source));
      }
    }
    context.last_combo->set(std::nullopt);
    return;
  }

  if (combo.empty()) {
    context.last_combo->set(std::nullopt);
    return;
  }
  const bool repeat = context.last_combo->with([&](std::optional<std::string>& last) {
    if (last == combo) return true;
    last = combo;
    return false;
  });
  if (repeat) {
    if (fn) trace_fn_skip(source, combo, "duplicate_last_combo");
    return;
  }
  if (context.is_recording->get()) {
    capture_step(context, combo, source);
    return;
  }

  const auto hold = registered_combo_for_mode(context, ActionHotkeyMode::Hold);
  const auto hands_free = registered_combo_for_mode(context, ActionHotkeyMode::Toggle);
  const auto agent = context.actions->with([](const auto& actions) -> std::optional<std::string> {
    auto it = actions.find("agent");
    if (it == actions.end()) return std::nullopt;
    return it->second.hotkey;
  });
  if (fn) {
    logger()->trace(
        "🌐 Runtime Fn hotkey compare source={} current_combo={} registered_hold_combo={} "
        "registered_hands_free_combo={} registered_agent_combo={} hold_match={} hands_free_match={} "
        "agent_match={} "
        "hold_active={} toggle_active={}",
        source, combo, or_none(hold), or_none(hands_free), or_none(agent), hold == combo, hands_free == combo,
        agent == combo, context.hold_active->get(), context.toggle_active->get());
  }
  if (hold && *hold == combo) {
    hold_press(context, services, combo, source);
    return;
  }
  if (context.hold_active->get()) {
    if (fn) trace_fn_skip(source, combo, "hold_already_active");
    return;
  }
  if (agent && *agent == combo) {
    agent_press(context, services, combo, source);
    return;
  }
  if (hands_free) {
    if (*hands_free == combo) {
      hands_free_press(context, services, combo, source);
    } else if (fn) {
      trace_fn_skip(source, combo, "no_registered_combo_match");
    }
    return;
  }
  if (fn) {
    logger()->trace(
        "🌐 Runtime Fn hotkey skipped source={} current_combo={} registered_hold_combo={} "
        "registered_hands_free_combo={} registered_agent_combo={} reason=no_hands_free_registration",
        source, combo, or_none(hold), or_none(hands_free), or_none(agent));
  }
}

SharedHotkeyHandler make_shared_hotkey_handler(HotkeyServices services) {
  return [services = std::move(services)](UnifiedHotkeyContext& context, UnifiedKeyState& state, bool pressed,
                                          std::string_view source) {
    handle_unified_key_event(context, services, state, pressed, source);
  };
}

}  // namespace tivro::hotkey
