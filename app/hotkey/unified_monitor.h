#pragma once
// The hotkey monitor over the two keyboard sources (event tap and HID), each on a thread of its own,
// feeding one key state and one shared handler through one callback context. It owns the bindings,
// the toggle, hold and capture flags, the captured combination and the event log.

#include <thread>

#include "app/hotkey/key_sources.h"
#include "app/hotkey/monitor.h"

namespace tivro::hotkey {

inline constexpr std::chrono::milliseconds kMonitorStartLimit{750};

class UnifiedHotkeyMonitor final : public HotkeyMonitor {
 public:
  UnifiedHotkeyMonitor(platform::KeyEventTap& taps, platform::HidKeyboard& hid, core::Clock& clock,
                       SharedHotkeyHandler handler);
  ~UnifiedHotkeyMonitor() override;

  void set_app_handle(HotkeyAppHandle app) override;
  [[nodiscard]] std::expected<void, HotkeyError> start_monitoring() override;
  void stop_monitoring() override;
  [[nodiscard]] std::expected<void, HotkeyError> start_hotkey_recording() override;
  std::optional<std::string> stop_hotkey_recording() override;
  [[nodiscard]] std::expected<std::string, HotkeyError> capture_hotkey_blocking(
      std::chrono::milliseconds limit) override;
  [[nodiscard]] std::expected<void, HotkeyError> enable_action_hotkey(const std::string& action,
                                                                      std::string hotkey,
                                                                      ActionHotkeyMode mode) override;
  void disable_action_hotkey(const std::string& action) override;
  std::vector<toggle_hotkey::ToggleHotkeyEvent> get_all_events() const override;
  bool is_toggle_active() const override;
  void set_toggle_active(bool active) override;

  bool toggle_mode_enabled() const { return toggle_mode_enabled_->get(); }
  bool monitoring_active() const { return startup_->get().monitoring_active; }
  std::shared_ptr<UnifiedHotkeyContext> callback_context() const { return callback_context_->get(); }

 private:
  void reset_transient_state();
  void stop_source_threads();

  platform::KeyEventTap& taps_;
  platform::HidKeyboard& hid_;
  core::Clock& clock_;
  SharedHotkeyHandler handler_;

  HotkeyAppHandle app_handle_;
  std::function<void(std::string_view)> event_emitter_;
  // The shared objects every callback context is built from.
  UnifiedHotkeyContext shared_;
  std::shared_ptr<Guarded<bool>> toggle_mode_enabled_ = std::make_shared<Guarded<bool>>(false);
  std::shared_ptr<Guarded<SourceStartup>> startup_ = std::make_shared<Guarded<SourceStartup>>();
  std::shared_ptr<Guarded<std::shared_ptr<UnifiedHotkeyContext>>> callback_context_ =
      std::make_shared<Guarded<std::shared_ptr<UnifiedHotkeyContext>>>();

  std::jthread hid_thread_;
  std::jthread tap_thread_;
};

// Holds the process's one monitor, or none when it could not be created; every use goes through
// the monitor lock.
class UnifiedHotkeyState {
 public:
  explicit UnifiedHotkeyState(std::expected<std::unique_ptr<HotkeyMonitor>, HotkeyError> created);

  // Runs `fn(HotkeyMonitor*)` under the monitor lock; the pointer is null without a monitor.
  template <class F>
  decltype(auto) with_monitor(F&& fn) const {
    std::lock_guard lock(*mutex_);
    return fn(monitor_->get());
  }

 private:
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::unique_ptr<HotkeyMonitor>> monitor_ =
      std::make_shared<std::unique_ptr<HotkeyMonitor>>();
};

}  // namespace tivro::hotkey
