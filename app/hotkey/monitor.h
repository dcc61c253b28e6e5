#pragma once
// What the rest of the program sees of the global hotkey machinery: the bindings, the monitor
// interface and its holder, and the shared context through which the keyboard threads, the shared
// hotkey handler and its tasks work on the monitor's state.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/hotkey/error.h"
#include "app/hotkey/events.h"
#include "app/hotkey/state.h"
#include "core/clock.h"
#include "core/json.h"

namespace tivro::hotkey {

enum class ActionHotkeyMode { Toggle, Hold, Capture };
std::string_view debug_name(ActionHotkeyMode mode);

struct ActionHotkeyBinding {
  std::string hotkey;  // combo text
  ActionHotkeyMode mode = ActionHotkeyMode::Toggle;
  bool operator==(const ActionHotkeyBinding&) const = default;
};

// The last hands-free or Agent dispatch of the shared handler.
struct ToggleDispatchGuard {
  std::string combo;
  core::Clock::time_point dispatched_at;
  std::string_view action;  // "start_recording", "stop_recording" or "recording_blocked"
};

// A value behind its own lock, shared between the monitor and its threads; waiters are woken on
// every change.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
    }
    changed_.notify_all();
  }
  // Runs `fn` on the value under the lock; keep it short.
  template <class F>
  decltype(auto) with(F&& fn) {
    struct Notify {
      std::condition_variable_any& cv;
      ~Notify() { cv.notify_all(); }
    } notify{changed_};
    std::lock_guard lock(mutex_);
    return fn(value_);
  }
  // Waits until `pred(value)` holds or the deadline passes on `clock`; returns the last test.
  template <class P>
  bool wait_until(core::Clock& clock, core::Clock::time_point deadline, P pred) const {
    std::unique_lock lock(mutex_);
    return clock.wait_until(lock, changed_, deadline, [&] { return pred(value_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  T value_{};
};

using HotkeyAppHandle = std::shared_ptr<toggle_hotkey::HotkeyAppContext>;

// The keys whose press the event tap kept from the focused application. Only their releases may be
// swallowed: swallowing the release of a key the application saw go down would leave that key held
// there.
struct SwallowedPresses {
  std::set<std::string, std::less<>> modifiers;  // "cmd", "ctrl", "alt", "shift", "fn"
  std::set<std::int64_t> key_codes;
};

struct UnifiedHotkeyContext {
  std::shared_ptr<std::mutex> key_state_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<UnifiedKeyState> key_state = std::make_shared<UnifiedKeyState>();  // under key_state_mutex
  std::shared_ptr<SwallowedPresses> swallowed =
      std::make_shared<SwallowedPresses>();  // under key_state_mutex
  std::shared_ptr<Guarded<std::optional<std::string>>> captured_hotkey =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::shared_ptr<Guarded<std::map<std::string, ActionHotkeyBinding>>> actions =
      std::make_shared<Guarded<std::map<std::string, ActionHotkeyBinding>>>();
  std::shared_ptr<Guarded<bool>> toggle_active = std::make_shared<Guarded<bool>>();
  std::shared_ptr<Guarded<bool>> hold_active = std::make_shared<Guarded<bool>>();
  std::shared_ptr<Guarded<bool>> is_recording = std::make_shared<Guarded<bool>>();  // hotkey capture mode
  std::shared_ptr<Guarded<std::optional<std::string>>> last_combo =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::shared_ptr<Guarded<std::optional<ToggleDispatchGuard>>> toggle_guard =
      std::make_shared<Guarded<std::optional<ToggleDispatchGuard>>>();
  SharedHotkeyEventLog events = std::make_shared<HotkeyEventLog>();
  // Emits a named event with a null payload to every window, ignoring failures.
  std::function<void(std::string_view)> event_emitter;
  HotkeyAppHandle app_handle;

  // The combo of the first non-Agent binding of `mode`, if any.
  std::optional<std::string> hotkey_for(ActionHotkeyMode mode) const;
};

// Called for every key transition of either key source, with the key-state lock held.
using SharedHotkeyHandler = std::function<void(UnifiedHotkeyContext& context, UnifiedKeyState& state,
                                               bool is_press, std::string_view source)>;

class HotkeyMonitor {
 public:
  virtual ~HotkeyMonitor() = default;
  virtual void set_app_handle(HotkeyAppHandle app) = 0;
  [[nodiscard]] virtual std::expected<void, HotkeyError> start_monitoring() = 0;
  virtual void stop_monitoring() = 0;
  [[nodiscard]] virtual std::expected<void, HotkeyError> start_hotkey_recording() = 0;
  virtual std::optional<std::string> stop_hotkey_recording() = 0;
  [[nodiscard]] virtual std::expected<std::string, HotkeyError> capture_hotkey_blocking(
      std::chrono::milliseconds limit) = 0;
  [[nodiscard]] virtual std::expected<void, HotkeyError> enable_action_hotkey(const std::string& action,
                                                                              std::string hotkey,
                                                                              ActionHotkeyMode mode) = 0;
  virtual void disable_action_hotkey(const std::string& action) = 0;
  virtual std::vector<toggle_hotkey::ToggleHotkeyEvent> get_all_events() const = 0;
  virtual bool is_toggle_active() const = 0;
  virtual void set_toggle_active(bool active) = 0;
  virtual void reconcile_foreground_hold(bool /*promoted*/, bool /*released*/) {}
};

}  // namespace tivro::hotkey
