#pragma once
// The toggle hotkey runtime: the user's dictation shortcuts registered as system-wide shortcuts, their
// presses and releases turned into start, stop and hold events for the main window. Shortcuts made of
// the Fn key or of modifiers alone cannot be registered that way; they are recognised and left to the
// unified hotkey monitor, which sees raw key events.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/platform/app_host.h"
#include "app/platform/global_shortcuts.h"
#include "core/clock.h"
#include "core/expected.h"
#include "core/json.h"

namespace tivro::toggle_hotkey {

// One entry of a hotkey event history; the JSON keys follow the field order.
struct ToggleHotkeyEvent {
  std::string timestamp;  // local time, "YYYY-MM-DD HH:MM:SS.mmm"
  std::string key_combination;
  std::string action;  // "start_recording", "stop_recording", "recording_blocked", "registered", ...
  bool success = false;
  std::optional<std::string> message;

  bool operator==(const ToggleHotkeyEvent&) const = default;
};

core::Json to_json(const ToggleHotkeyEvent& event);

// InvalidHotkey: the hotkey text names no shortcut this runtime can register (or the two hotkeys are
// the same). Facility: the system's shortcut facility could not be created. Registration: the system
// refused a shortcut.
enum class ToggleHotkeyErrorKind { InvalidHotkey, Facility, Registration };
using ToggleHotkeyError = core::Error<ToggleHotkeyErrorKind>;

// The application as the hotkey machinery reaches it; every spawning operation returns at once.
class HotkeyAppContext {
 public:
  virtual ~HotkeyAppContext() = default;
  [[nodiscard]] virtual std::expected<void, platform::AppHostError> emit_to_main_json(
      std::string_view event, const core::Json& payload) = 0;
  [[nodiscard]] virtual std::expected<void, platform::AppHostError> emit_to_main_empty(
      std::string_view event) = 0;
  // Emits to every window (the unified monitor's events).
  [[nodiscard]] virtual std::expected<void, platform::AppHostError> emit_to_all_json(
      std::string_view event, const core::Json& payload) = 0;
  virtual void spawn_cancel_from_hotkey(std::string_view source) = 0;
  virtual bool agent_conversation_exists() = 0;
  virtual void spawn_escape_cancel_from_tap(std::string_view source) = 0;
  virtual void spawn_send_agent_from_hotkey(std::string_view source) = 0;
  virtual void spawn_pick_reply_from_hotkey(int /*index*/) {}
  virtual void spawn_close_reply_from_escape() {}
  virtual void spawn_close_agent_from_hotkey(std::string_view source) = 0;
};

// A hotkey text as the registration facility sees it.
struct ParsedHotkey {
  // FunctionKeyHigh: F13 to F20, which the global shortcut facility has no key code for; like the Fn
  // key and modifier-only chords they are served by the unified monitor.
  enum class Kind { FnGlobe, ModifierOnly, FunctionKeyHigh, Key };
  Kind kind = Kind::Key;
  std::uint32_t modifiers = 0;  // platform::ShortcutModifier bits
  std::string code;             // the main key's code, for Kind::Key
  platform::Shortcut shortcut() const { return {modifiers, code}; }
};

[[nodiscard]] std::expected<ParsedHotkey, ToggleHotkeyError> parse_hotkey_string(std::string_view text);
bool is_modifier_only_hotkey(std::string_view text);
// F13 to F20, with or without modifier symbols and white space.
bool is_high_function_key_hotkey(std::string_view text);

inline constexpr std::chrono::milliseconds kReleaseDebounce{200};
inline constexpr std::chrono::milliseconds kDuplicateRegistrationWindow{1500};
inline constexpr std::chrono::seconds kReceiverHeartbeat{10};

class ToggleHotkeyRuntime {
 public:
  virtual ~ToggleHotkeyRuntime() = default;
  virtual void set_app_handle(std::shared_ptr<HotkeyAppContext> app) = 0;
  [[nodiscard]] virtual std::expected<std::string, ToggleHotkeyError> start_toggle_monitoring_with_string(
      const std::string& hands_free) = 0;
  [[nodiscard]] virtual std::expected<std::string, ToggleHotkeyError> start_recording_monitoring_with_hotkeys(
      const std::string& hands_free, const std::optional<std::string>& hold) = 0;
  [[nodiscard]] virtual std::expected<void, ToggleHotkeyError> stop_monitoring() = 0;
  virtual void init_global_hotkey_runtime() = 0;
  virtual void sync_with_external_state(bool recording) = 0;
  virtual bool is_active() const = 0;
  virtual std::optional<std::pair<std::string, std::optional<std::string>>> last_registration_request()
      const = 0;
};

class ToggleHotkeyManager final : public ToggleHotkeyRuntime {
 public:
  ToggleHotkeyManager(platform::GlobalShortcuts& shortcuts, core::Clock& clock);
  ~ToggleHotkeyManager() override;

  void set_app_handle(std::shared_ptr<HotkeyAppContext> app) override;
  [[nodiscard]] std::expected<std::string, ToggleHotkeyError> start_toggle_monitoring_with_string(
      const std::string& hands_free) override;
  [[nodiscard]] std::expected<std::string, ToggleHotkeyError> start_recording_monitoring_with_hotkeys(
      const std::string& hands_free, const std::optional<std::string>& hold) override;
  [[nodiscard]] std::expected<void, ToggleHotkeyError> stop_monitoring() override;
  void init_global_hotkey_runtime() override;
  void sync_with_external_state(bool recording) override;
  bool is_active() const override { return active_; }
  std::optional<std::pair<std::string, std::optional<std::string>>> last_registration_request()
      const override {
    return last_registration_request_;
  }

  bool hold_active() const { return shared_->hold_active.load(); }
  bool recording() const;
  // Waits (real time) until the receiver has handled `n` notifications in all; for tests.
  bool wait_handled(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Shared {
    std::mutex names_mutex;
    std::map<std::uint32_t, std::string> action_names;
    std::mutex release_mutex;
    std::map<std::uint32_t, core::Clock::time_point> release_times;
    std::mutex recording_mutex;
    std::optional<core::Clock::time_point> recording_since;
    std::atomic<bool> hold_active{false};
    mutable std::mutex handled_mutex;
    mutable std::condition_variable handled_cv;
    std::size_t handled = 0;
  };

  std::expected<void, ToggleHotkeyError> ensure_facility();
  std::expected<std::optional<platform::Shortcut>, ToggleHotkeyError> bind(const ParsedHotkey& parsed,
                                                                           std::string_view binding,
                                                                           std::string_view action);
  void release(std::optional<platform::Shortcut>& shortcut);
  static void receiver_loop(std::shared_ptr<Shared> shared,
                            std::shared_ptr<core::Channel<platform::ShortcutEvent>>,
                            std::shared_ptr<HotkeyAppContext> app, core::Clock& clock, std::stop_token stop);

  platform::GlobalShortcuts& shortcuts_;
  core::Clock& clock_;
  std::shared_ptr<platform::ShortcutFacility> facility_;
  std::shared_ptr<HotkeyAppContext> app_context_;
  std::optional<platform::Shortcut> hands_free_shortcut_;
  std::optional<platform::Shortcut> hold_shortcut_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool receiver_started_ = false;
  bool active_ = false;
  bool uses_unified_monitor_ = false;
  std::optional<std::pair<std::string, std::optional<std::string>>> last_registration_request_;
  std::optional<core::Clock::time_point> last_registration_at_;
  std::jthread receiver_;
};

std::unique_ptr<ToggleHotkeyRuntime> create_toggle_hotkey_runtime(platform::GlobalShortcuts& shortcuts,
                                                                  core::Clock& clock);

}  // namespace tivro::toggle_hotkey
