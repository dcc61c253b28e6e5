#include "app/hotkey/unified_monitor.h"

#include "core/log.h"

namespace tivro::hotkey {
namespace {
TIVRO_DEFINE_LOGGER("tivro::hotkey::platform");

void name_thread(const char* name) {
  pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
}
}  // namespace

UnifiedHotkeyMonitor::UnifiedHotkeyMonitor(platform::KeyEventTap& taps, platform::HidKeyboard& hid,
                                           core::Clock& clock, SharedHotkeyHandler handler)
    : taps_(taps), hid_(hid), clock_(clock), handler_(std::move(handler)) {
  logger()->info("🚀 Creating unified Hotkey Monitor (CGEventTap + IOKit HID)");
  shared_.events = std::make_shared<HotkeyEventLog>(clock);
}

UnifiedHotkeyMonitor::~UnifiedHotkeyMonitor() {
  stop_source_threads();
}

void UnifiedHotkeyMonitor::stop_source_threads() {
  for (auto* t : {&tap_thread_, &hid_thread_}) {
    if (t->joinable()) {
      t->request_stop();
      t->join();
    }
  }
}

void UnifiedHotkeyMonitor::set_app_handle(HotkeyAppHandle app) {
  event_emitter_ = [app](std::string_view event) {
    if (app) (void)app->emit_to_all_json(event, core::Json(nullptr));  // failures to emit are ignored
  };
  app_handle_ = std::move(app);
}

void UnifiedHotkeyMonitor::reset_transient_state() {
  shared_.key_state_mutex->lock();
  shared_.key_state->reset();
  *shared_.swallowed = SwallowedPresses{};
  shared_.key_state_mutex->unlock();
  shared_.last_combo->set(std::nullopt);
  shared_.toggle_guard->set(std::nullopt);
}

std::expected<void, HotkeyError> UnifiedHotkeyMonitor::start_monitoring() {
  auto status = startup_->get();
  if (status.monitoring_active) {
    logger()->info("Unified hotkey monitoring already active hid_ready={} cg_ready={}", status.hid_ready,
                   status.cg_ready);
    return {};
  }
  logger()->info("🚀 Starting unified hotkey monitoring (CGEventTap + IOKit HID)");
  reset_transient_state();
  if (taps_.post_event_access_granted()) {
    logger()->info("✅ Accessibility permission confirmed for unified monitoring");
  } else {
    logger()->warn(
        "🔑 Accessibility permission not granted - unified monitoring will have limited functionality");
    logger()->info(
        "💡 Grant Accessibility permission in System Settings > Privacy & Security > Accessibility to enable "
        "Fn "
        "detection");
  }

  // One live pair of source threads: the sources of an earlier start that failed or timed out are ended
  // before a new pair starts, so retries never pile up threads that all feed the handler.
  stop_source_threads();

  auto context = std::make_shared<UnifiedHotkeyContext>(shared_);
  context->event_emitter = event_emitter_;
  context->app_handle = app_handle_;
  callback_context_->set(context);
  startup_->set(SourceStartup{false, false, std::nullopt, true});

  KeySourceHandles handles{context, handler_, startup_};
  hid_thread_ = std::jthread([this, handles](std::stop_token stop) {
    name_thread("UnifiedIOKitHotkey");
    run_hid_thread(hid_, handles, stop);
  });
  tap_thread_ = std::jthread([this, handles](std::stop_token stop) {
    name_thread("UnifiedCGEventTap");
    run_event_tap_thread(taps_, handles, stop);
  });
  logger()->info("✅ Unified hotkey monitoring threads launched");

  const auto deadline = clock_.now() + kMonitorStartLimit;
  // Strictly more than the limit: the wait ends at the deadline, then one more test at deadline + 1ns.
  startup_->wait_until(clock_, deadline + std::chrono::nanoseconds(1), [](const SourceStartup& s) {
    return (s.hid_ready && s.cg_ready) || s.startup_error.has_value();
  });
  status = startup_->get();
  if (status.hid_ready && status.cg_ready) return {};
  if (status.startup_error) {
    logger()->error("❌ Unified hotkey monitoring failed during startup: {}", *status.startup_error);
    startup_->with([](SourceStartup& s) { s.monitoring_active = false; });
    return core::fail(HotkeyErrorKind::SourceFailed, *status.startup_error);
  }
  std::string error = "Unified hotkey monitor failed to initialize";
  logger()->error("❌ Unified hotkey monitoring timed out during startup: {}", error);
  startup_->with([](SourceStartup& s) { s.monitoring_active = false; });
  return core::fail(HotkeyErrorKind::TimedOut, error);
}

void UnifiedHotkeyMonitor::stop_monitoring() {
  logger()->info("🛑 Disabling unified hotkey monitoring listeners (threads remain active)");
  toggle_mode_enabled_->set(false);
  shared_.actions->with([](auto& m) { m.clear(); });
  shared_.toggle_active->set(false);
  shared_.hold_active->set(false);
  shared_.is_recording->set(false);
  reset_transient_state();
}

std::expected<void, HotkeyError> UnifiedHotkeyMonitor::start_hotkey_recording() {
  logger()->info("📝 Starting unified hotkey shortcut capture");
  shared_.is_recording->set(true);
  shared_.captured_hotkey->set(std::nullopt);
  reset_transient_state();
  return {};
}

std::optional<std::string> UnifiedHotkeyMonitor::stop_hotkey_recording() {
  shared_.is_recording->set(false);
  auto captured = shared_.captured_hotkey->get();
  logger()->info("📝 Stopping unified hotkey shortcut capture captured={}", captured.has_value());
  reset_transient_state();
  return captured;
}

std::expected<std::string, HotkeyError> UnifiedHotkeyMonitor::capture_hotkey_blocking(
    std::chrono::milliseconds limit) {
  logger()->info("🎯 Blocking capture of next hotkey combination");
  if (auto started = start_monitoring(); !started) return std::unexpected(started.error());
  if (auto capturing = start_hotkey_recording(); !capturing) return std::unexpected(capturing.error());
  const auto deadline = clock_.now() + limit + std::chrono::nanoseconds(1);
  auto non_empty = [](const std::optional<std::string>& c) { return c.has_value() && !c->empty(); };
  if (shared_.captured_hotkey->wait_until(clock_, deadline, non_empty)) {
    auto captured = shared_.captured_hotkey->get();
    if (non_empty(captured)) {
      shared_.is_recording->set(false);
      logger()->info("🎯 Captured hotkey combination");
      reset_transient_state();
      return *captured;
    }
  }
  shared_.is_recording->set(false);
  logger()->warn("⏱️ Timed out waiting for hotkey capture");
  reset_transient_state();
  return core::fail(HotkeyErrorKind::TimedOut, "Timed out waiting for hotkey capture. Try again.");
}

std::expected<void, HotkeyError> UnifiedHotkeyMonitor::enable_action_hotkey(const std::string& action,
                                                                            std::string hotkey,
                                                                            ActionHotkeyMode mode) {
  auto conflict = shared_.actions->with([&](auto& bindings) -> std::optional<std::string> {
    for (const auto& [name, binding] : bindings) {
      if (name != action && binding.hotkey == hotkey) return name;
    }
    bindings[action] = ActionHotkeyBinding{hotkey, mode};
    return std::nullopt;
  });
  if (conflict)
    return core::fail(HotkeyErrorKind::Conflict,
                      "Hotkey is already registered under action '" + *conflict + "'");
  if (action != "agent") {
    if (mode == ActionHotkeyMode::Toggle) {
      toggle_mode_enabled_->set(true);
      shared_.toggle_active->set(false);
    } else if (mode == ActionHotkeyMode::Hold) {
      shared_.hold_active->set(false);
    }
    reset_transient_state();
  }
  logger()->info("🎯 Hotkey enabled: action='{}' mode={}", action, debug_name(mode));
  record_event_common(*shared_.events, hotkey, "registered", true, std::nullopt);
  auto started = start_monitoring();
  if (!started) {
    record_event_common(*shared_.events, hotkey, "failed", false, started.error().message);
    return started;
  }
  return {};
}

void UnifiedHotkeyMonitor::disable_action_hotkey(const std::string& action) {
  auto removed = shared_.actions->with([&](auto& bindings) -> std::optional<ActionHotkeyBinding> {
    auto it = bindings.find(action);
    if (it == bindings.end()) return std::nullopt;
    auto binding = it->second;
    bindings.erase(it);
    return binding;
  });
  if (!removed) return;
  record_event_common(*shared_.events, removed->hotkey, "disabled", true, std::nullopt);
  if (action != "agent") {
    if (removed->mode == ActionHotkeyMode::Toggle) {
      toggle_mode_enabled_->set(false);
      shared_.toggle_active->set(false);
    } else if (removed->mode == ActionHotkeyMode::Hold) {
      shared_.hold_active->set(false);
    }
    reset_transient_state();
  }
  logger()->info("🎯 Hotkey disabled: action='{}' mode={}", action, debug_name(removed->mode));
}

std::vector<toggle_hotkey::ToggleHotkeyEvent> UnifiedHotkeyMonitor::get_all_events() const {
  return shared_.events->snapshot();
}

bool UnifiedHotkeyMonitor::is_toggle_active() const {
  return shared_.toggle_active->get();
}

void UnifiedHotkeyMonitor::set_toggle_active(bool active) {
  if (active) {
    shared_.toggle_active->set(true);
  } else {
    bool was_active = shared_.toggle_active->with([](bool& v) { return std::exchange(v, false); });
    bool cleared_guard = shared_.toggle_guard->with([](auto& g) {
      bool had = g.has_value();
      g.reset();
      return had;
    });
    if (was_active || cleared_guard) {
      logger()->info(
          "♻️ Cleared native toggle dispatch state after cancel source=sync-toggle-inactive "
          "was_active={} cleared_guard={}",
          was_active, cleared_guard);
    }
  }
  logger()->debug("🔄 UnifiedHotkeyMonitor toggle_active set to: {}", active);
}

UnifiedHotkeyState::UnifiedHotkeyState(std::expected<std::unique_ptr<HotkeyMonitor>, HotkeyError> created) {
  if (created) {
    *monitor_ = std::move(*created);
  } else {
    logger()->error("❌ Failed to initialize hotkey monitor: {}", created.error().message);
  }
}

}  // namespace tivro::hotkey
