#include "app/hotkey/key_sources.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/log.h"

namespace tivro::hotkey {
namespace {

using platform::CgEventType;
using platform::CgKeyEvent;
using platform::TapVerdict;

TIVRO_DEFINE_LOGGER("tivro::hotkey::platform");

// A source that cannot start: its error (unless another came first) and monitoring off.
void fail_start(const KeySourceHandles& h, const std::string& error, bool clear_cg_ready) {
  h.startup->with([&](SourceStartup& s) {
    if (!s.startup_error) s.startup_error = error;
    if (clear_cg_ready) s.cg_ready = false;
    s.monitoring_active = false;
  });
}

int event_type_number(CgEventType type) {
  return static_cast<int>(static_cast<std::uint32_t>(type));
}

// Fn seen only in the modifier flags while the settings page captures a shortcut.
void capture_fn_from_flags(const KeySourceHandles& h, std::uint64_t flags) {
  std::string text;
  if (flags & kFlagMaskCommand) text += "⌘";
  if (flags & kFlagMaskControl) text += "⌃";
  if (flags & kFlagMaskAlternate) text += "⌥";
  if (flags & kFlagMaskShift) text += "⇧";
  text += "Fn";
  auto& ctx = *h.context;
  bool changed = ctx.captured_hotkey->with([&](std::optional<std::string>& captured) {
    if (captured == text) return false;
    captured = text;
    return true;
  });
  if (!changed) return;
  ctx.last_combo->set(text);
  logger()->info("📝 Captured Fn hotkey combination from CGEventTap flags source=cg_flags_capture");
  if (!ctx.app_handle) {
    logger()->warn(
        "Captured Fn hotkey from CGEventTap flags but no app handle was available source=cg_flags_capture");
    return;
  }
  if (auto emitted = ctx.app_handle->emit_to_all_json("hotkey-captured", core::Json(text)); emitted) {
    logger()->info("📝 Emitted hotkey-captured from CGEventTap flags");
  } else {
    logger()->warn("Failed to emit hotkey-captured from CGEventTap flags source=cg_flags_capture error={}",
                   emitted.error());
  }
}

TapVerdict handle_key_event(const KeySourceHandles& h, const CgKeyEvent& event) {
  auto& ctx = *h.context;
  std::lock_guard key_lock(*ctx.key_state_mutex);
  UnifiedKeyState& state = *ctx.key_state;
  const UnifiedKeyState previous = state;
  bool consume = false;

  switch (event.type) {
    case CgEventType::FlagsChanged: {
      state.update_modifier_from_flags(event.flags);
      if (previous.fn_pressed || state.fn_pressed || (event.flags & kFlagMaskSecondaryFn) ||
          event.key_code == kFnKeyCode) {
        logger()->trace(
            "🌐 CGEventTap Fn flag event observed key_code={} flags_bits={:#x} previous_fn={} current_fn={} "
            "cg_fn_pressed={} combo={}",
            event.key_code, event.flags, previous.fn_pressed, state.fn_pressed,
            (event.flags & kFlagMaskSecondaryFn) != 0, state.to_string());
      }
      if ((event.flags & kFlagMaskSecondaryFn) && ctx.is_recording->get())
        capture_fn_from_flags(h, event.flags);

      // Releases first, then presses, each in the order cmd, ctrl, alt, shift, fn.
      const std::array<std::pair<const char*, std::pair<bool, bool>>, 5> modifiers = {{
          {"cmd", {previous.cmd, state.cmd}},
          {"ctrl", {previous.ctrl, state.ctrl}},
          {"alt", {previous.alt, state.alt}},
          {"shift", {previous.shift, state.shift}},
          {"fn", {previous.fn_pressed, state.fn_pressed}},
      }};
      std::vector<std::pair<std::string_view, bool>> transitions;
      for (bool pressed : {false, true}) {
        for (const auto& [name, values] : modifiers) {
          if (values.first != values.second && values.second == pressed)
            transitions.emplace_back(name, pressed);
        }
      }
      std::vector<std::string_view> presses;
      for (const auto& [name, pressed] : transitions) {
        if (name == "fn") {
          logger()->trace(
              "🌐 CGEventTap dispatching Fn modifier transition is_press={} previous_combo={} "
              "current_combo={} previous_fn={} current_fn={}",
              pressed, previous.to_string(), state.to_string(), previous.fn_pressed, state.fn_pressed);
        }
        bool swallow = should_consume(ctx, previous, state, pressed);
        if (pressed) {
          presses.push_back(name);
        } else {
          auto it = ctx.swallowed->modifiers.find(name);
          const bool press_swallowed = it != ctx.swallowed->modifiers.end();
          if (press_swallowed) ctx.swallowed->modifiers.erase(it);
          // Fn is exempt: no application holds it as a key, and a Fn release that gets through can
          // open the system's Globe action when the HID source reported the press first (so the tap
          // saw no press to swallow).
          if (name != "fn") swallow = swallow && press_swallowed;
        }
        if (swallow) consume = true;
        h.handler(ctx, state, pressed, "cg");
      }
      // The presses of a dropped event never reached the application; those of a kept one did.
      for (auto name : presses) {
        if (consume) {
          ctx.swallowed->modifiers.emplace(name);
        } else if (auto it = ctx.swallowed->modifiers.find(name); it != ctx.swallowed->modifiers.end()) {
          ctx.swallowed->modifiers.erase(it);
        }
      }
      break;
    }
    case CgEventType::KeyDown: {
      state.update_modifier_from_key_event_flags(event.flags);
      state.key_code = event.key_code;
      state.hid_keys.clear();
      consume = should_consume(ctx, previous, state, true);
      if (consume) {
        ctx.swallowed->key_codes.insert(event.key_code);
      } else {
        ctx.swallowed->key_codes.erase(event.key_code);
      }
      h.handler(ctx, state, true, "cg");
      const bool capturing = ctx.is_recording->get();
      const bool toggle_active = ctx.toggle_active->get();
      const bool escape_was_down = previous.key_code == kEscapeKeyCode;
      if (!capturing && !escape_was_down && is_bare_escape(state, toggle_active)) {
        if (!ctx.app_handle) {
          logger()->warn("Esc-cancel detected on CGEventTap but no app handle available");
        } else {
          logger()->info("[diag] esc-cgtap: bare Esc during recording → cancel on tap thread");
          ctx.app_handle->spawn_escape_cancel_from_tap("escape-cgtap");
        }
      }
      if (event.autorepeat == 0 && !toggle_active && !capturing && !escape_was_down &&
          is_bare_escape(state, true) && ctx.app_handle) {
        ctx.app_handle->spawn_close_reply_from_escape();
      }
      break;
    }
    case CgEventType::KeyUp: {
      state.update_modifier_from_key_event_flags(event.flags);
      if (state.key_code == event.key_code) state.key_code.reset();
      state.hid_keys.clear();
      const bool press_swallowed = ctx.swallowed->key_codes.erase(event.key_code) > 0;
      consume = press_swallowed && should_consume(ctx, previous, state, false);
      h.handler(ctx, state, false, "cg");
      break;
    }
    default:
      state.update_modifier_from_key_event_flags(event.flags);
      return TapVerdict::Keep;
  }

  if (!consume) return TapVerdict::Keep;
  if (previous.fn_pressed || state.fn_pressed) {
    logger()->trace(
        "🌐 Unified Fn hotkey consumed CG event before it reached the target app event_type={} "
        "key_code={} combo_before={} combo_after={}",
        event_type_number(event.type), event.key_code, previous.to_string(), state.to_string());
  } else {
    logger()->trace(
        "Unified hotkey consumed CG event before it reached the target app event_type={} key_code={} "
        "combo_before={} combo_after={}",
        event_type_number(event.type), event.key_code, previous.to_string(), state.to_string());
  }
  return TapVerdict::Drop;
}

}  // namespace

bool is_bare_escape(const UnifiedKeyState& state, bool armed) {
  if (!armed) return false;
  bool escape = state.key_code ? *state.key_code == kEscapeKeyCode
                               : !state.hid_keys.empty() &&
                                     std::all_of(state.hid_keys.begin(), state.hid_keys.end(),
                                                 [](std::uint32_t u) { return u == kHidEscapeUsage; });
  return escape && !state.fn_pressed && !state.cmd && !state.alt && !state.shift && !state.ctrl;
}

bool should_consume(UnifiedHotkeyContext& context, const UnifiedKeyState& previous,
                    const UnifiedKeyState& current, bool is_press) {
  if (context.is_recording->get()) return false;  // nothing is swallowed while a shortcut is captured
  const auto toggle = context.hotkey_for(ActionHotkeyMode::Toggle);
  const auto hold = context.hotkey_for(ActionHotkeyMode::Hold);
  const bool hold_active = context.hold_active->get();
  const bool toggle_active = context.toggle_active->get();
  auto matches = [&](const std::string& combo) { return combo == toggle || combo == hold; };
  if (is_press) return matches(current.to_string()) || is_bare_escape(current, toggle_active);
  const std::string before = previous.to_string();
  return matches(before) || (hold_active && !before.empty());
}

platform::TapVerdict handle_tap_event(const KeySourceHandles& handles, std::int64_t own_pid,
                                      platform::EventTap* port, const platform::CgKeyEvent& event) {
  if (event.type == CgEventType::TapDisabledByTimeout || event.type == CgEventType::TapDisabledByUserInput) {
    if (port) {
      port->enable(true);
      logger()->warn("⚠️ CGEventTap was disabled by the system — re-enabled (self-heal) event_type={}",
                     event_type_number(event.type));
    } else {
      logger()->error(
          "CGEventTap disabled before its port handle was captured; cannot re-enable event_type={}",
          event_type_number(event.type));
    }
    return TapVerdict::Keep;
  }
  try {
    if (event.source_pid > 0 && event.source_pid == own_pid) {
      logger()->debug("Unified hotkey ignored a self-generated keyboard event event_type={} source_pid={}",
                      event_type_number(event.type), event.source_pid);
      return TapVerdict::Keep;
    }
    return handle_key_event(handles, event);
  } catch (const std::exception& e) {
    logger()->error("CGEventTap callback panicked; event ignored: {}", e.what());
    return TapVerdict::Keep;
  }
}

void run_event_tap_thread(platform::KeyEventTap& taps, KeySourceHandles handles, std::stop_token stop) {
  logger()->info("🧵 CGEventTap thread started for unified hotkey monitoring");
  // The port cell: filled once the tap exists, read by the callback to re-enable the tap.
  auto port = std::make_shared<std::atomic<platform::EventTap*>>(nullptr);
  const auto own_pid = taps.own_pid();
  auto created = taps.create_tap([handles, port, own_pid](const CgKeyEvent& event) {
    return handle_tap_event(handles, own_pid, port->load(), event);
  });
  if (!created) {
    std::string error = taps.post_event_access_granted()
                            ? "CGEventTap failed: ()"
                            : "Accessibility permission required for global hotkeys. Enable it in System "
                              "Settings > Privacy & "
                              "Security > Accessibility.";
    logger()->error("❌ Failed to create CGEventTap: {}", error);
    fail_start(handles, error, /*clear_cg_ready=*/true);
    return;
  }
  auto tap = std::move(*created);
  port->store(tap.get());
  tap->enable(true);
  logger()->info("✅ CGEventTap enabled for modifier/main-key tracking and suppression");
  handles.startup->with([](SourceStartup& s) { s.cg_ready = true; });
  tap->run(stop);
  handles.startup->with([](SourceStartup& s) { s.cg_ready = false; });
  port->store(nullptr);
}

bool is_fn_element(std::uint32_t usage_page, std::uint32_t usage) {
  return (usage_page == 0xFF00 && (usage == 0x0003 || usage == 0x000B)) ||
         (usage_page == 0xFF01 && usage == 0x0003) || (usage_page == 0xFF0C && usage == 0x0003);
}

void handle_hid_value(const KeySourceHandles& h, const platform::HidInputValue& value) {
  try {
    if (value.result != platform::kIOReturnSuccess) return;
    auto& ctx = *h.context;
    const auto page = value.usage_page;
    const auto usage = value.usage;
    if (is_fn_element(page, usage)) {
      logger()->trace("🌐 IOKit HID Fn/Globe key detected! Usage Page: 0x{:04X}, Usage: 0x{:04X}, Value: {}",
                      page, usage, value.value);
      std::lock_guard key_lock(*ctx.key_state_mutex);
      UnifiedKeyState& state = *ctx.key_state;
      state.hid_fn = value.value != 0;
      const bool fn_now = value.value != 0 ? true : state.flags_fn;
      if (fn_now != state.fn_pressed) {
        state.fn_pressed = fn_now;
        logger()->trace("🎯 HARDWARE-LEVEL Fn key {} (primary detection)", fn_now ? "PRESSED" : "RELEASED");
        h.handler(ctx, state, fn_now, "hid");
      }
    }
    if (page == 0xFF00 || page == 0xFF01 || page == 0xFF0C) {
      logger()->trace(
          "🌐 IOKit Apple vendor HID event observed: Usage Page: 0x{:04X}, Usage: 0x{:04X}, Value: {}", page,
          usage, value.value);
    }
    if (page != 0x0007) return;
    std::lock_guard key_lock(*ctx.key_state_mutex);
    UnifiedKeyState& state = *ctx.key_state;
    const bool down = value.value != 0;
    if (usage >= 0xE0 && usage <= 0xE7) {
      // A left and a right key share one flag, so releasing either clears it.
      switch ((usage - 0xE0) % 4) {
        case 0:
          state.ctrl = down;
          break;
        case 1:
          state.shift = down;
          break;
        case 2:
          state.alt = down;
          break;
        case 3:
          state.cmd = down;
          break;
      }
    } else if (down) {
      if (std::find(state.hid_keys.begin(), state.hid_keys.end(), usage) == state.hid_keys.end()) {
        state.hid_keys.push_back(usage);
      }
      state.key_code.reset();
    } else {
      std::erase(state.hid_keys, usage);
      if (state.hid_keys.empty()) state.key_code.reset();
    }
    h.handler(ctx, state, down, "hid");
  } catch (const std::exception& e) {
    logger()->error("IOKit hotkey input callback panicked; event ignored: {}", e.what());
  }
}

void run_hid_thread(platform::HidKeyboard& hid, KeySourceHandles handles, std::stop_token stop) {
  logger()->info("🧵 IOKit hotkey thread started (hardware-level Fn detection)");
  auto manager = hid.create_manager();
  if (!manager) {
    logger()->error("❌ Failed to create IOHIDManager");
    fail_start(handles, "Failed to create IOHIDManager (Fn fallback unavailable)", /*clear_cg_ready=*/false);
    return;
  }
  manager->set_device_matching({{0x0001, 0x0006},
                                {0x0001, 0x0007},
                                {0xFF00, 0x0001},
                                {0xFF00, 0x000B},
                                {0xFF00, 0x0003},
                                {0xFF01, 0x0003},
                                {0xFF0C, 0x0003}});
  logger()->info("✅ IOKit HID manager subscribed to keyboard and Apple vendor Fn devices");
  manager->register_callbacks([handles](const platform::HidInputValue& v) { handle_hid_value(handles, v); },
                              [] {
                                try {
                                  logger()->info("IOKit HID device matched for unified hotkey monitoring");
                                } catch (const std::exception& e) {
                                  logger()->error("IOKit hotkey device callback panicked; event ignored: {}",
                                                  e.what());
                                }
                              });
  auto status = manager->open();
  if (status != platform::kIOReturnSuccess) {
    logger()->warn(
        "⚠️ IOHIDManagerOpen status={} — Fn-via-HID detection disabled. CGEventTap continues to "
        "receive "
        "Fn "
        "via "
        "FlagsChanged.",
        status);
    // The monitor does not wait for a source that cannot open; the tap still reports Fn by its flags.
    handles.startup->with([](SourceStartup& s) { s.hid_ready = true; });
    return;
  }
  logger()->info("✅ IOKit HID manager opened successfully (Usage Page 0xFF, Usage 0x03 monitoring active)");
  handles.startup->with([](SourceStartup& s) { s.hid_ready = true; });
  manager->run(stop);
  manager->close();
  handles.startup->with([](SourceStartup& s) {
    s.monitoring_active = false;
    s.hid_ready = false;
  });
}

}  // namespace tivro::hotkey
