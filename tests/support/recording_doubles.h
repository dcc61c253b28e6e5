#pragma once
// Doubles shared by the recording-state and start tests: a simulated host with recording presenters,
// a hotkey monitor that only remembers its toggle flag, and a state wired to both.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/recording/recording_state.h"
#include "app/hotkey/monitor.h"
#include "app/hotkey/unified_monitor.h"
#include "app/platform/sim_app_host.h"
#include "app/state/app_state.h"
#include "core/sim_clock.h"

namespace tivro::commands::recording::testing {

class ToggleOnlyMonitor final : public hotkey::HotkeyMonitor {
 public:
  explicit ToggleOnlyMonitor(std::shared_ptr<std::atomic<int>> toggle) : toggle_(std::move(toggle)) {}
  void set_app_handle(hotkey::HotkeyAppHandle) override {}
  std::expected<void, hotkey::HotkeyError> start_monitoring() override { return {}; }
  void stop_monitoring() override {}
  std::expected<void, hotkey::HotkeyError> start_hotkey_recording() override { return {}; }
  std::optional<std::string> stop_hotkey_recording() override { return std::nullopt; }
  std::expected<std::string, hotkey::HotkeyError> capture_hotkey_blocking(
      std::chrono::milliseconds) override {
    return core::fail(hotkey::HotkeyErrorKind::SourceFailed, "unsupported");
  }
  std::expected<void, hotkey::HotkeyError> enable_action_hotkey(const std::string&, std::string,
                                                                hotkey::ActionHotkeyMode) override {
    return {};
  }
  void disable_action_hotkey(const std::string&) override {}
  std::vector<toggle_hotkey::ToggleHotkeyEvent> get_all_events() const override { return {}; }
  bool is_toggle_active() const override { return *toggle_ == 1; }
  void set_toggle_active(bool active) override { *toggle_ = active ? 1 : 0; }

 private:
  std::shared_ptr<std::atomic<int>> toggle_;
};

// Records every call as a line, e.g. "notch:update:rec", "tray:false".
class RecordingPresentersLog final : public RecordingStatePresenters {
 public:
  bool enabled = true;
  bool notch_enabled() override { return enabled; }
  void hide_legacy_webview_overlays(bool hide) override { add(hide ? "overlays:hide" : "overlays:show"); }
  void close_notch_mode_picker() override { add("notch:close-picker"); }
  void hide_notch() override { add("notch:hide"); }
  void update_notch(const RecordingState& rs) override {
    add(rs.is_recording ? "notch:update:rec" : rs.is_processing ? "notch:update:proc" : "notch:update:idle");
  }
  void assistant_panel_on_recording_state(const RecordingState&) override { add("assistant"); }
  void update_tray_icon(bool recording) override { add(recording ? "tray:true" : "tray:false"); }
  void update_notch_audio_level(float level) override {
    std::lock_guard l(m_);
    levels_.push_back(level);
  }
  // Audio levels the notch was given, oldest first (kept apart from the lines: one per chunk).
  std::vector<float> levels() const {
    std::lock_guard l(m_);
    return levels_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard l(m_);
    return lines_;
  }
  void clear() {
    std::lock_guard l(m_);
    lines_.clear();
  }

 private:
  void add(std::string s) {
    std::lock_guard l(m_);
    lines_.push_back(std::move(s));
  }
  mutable std::mutex m_;
  std::vector<std::string> lines_;
  std::vector<float> levels_;
};

struct RecordingHarness {
  std::shared_ptr<core::SimClock> clock = std::make_shared<core::SimClock>();
  std::shared_ptr<platform::SimAppHost> host = platform::SimAppHost::create();
  std::shared_ptr<RecordingPresentersLog> presenters = std::make_shared<RecordingPresentersLog>();
  std::shared_ptr<std::atomic<int>> toggle = std::make_shared<std::atomic<int>>(-1);
  std::shared_ptr<AppState> state = std::make_shared<AppState>(clock);
  platform::AppHandle app = host->handle();

  RecordingHarness() {
    host->manage<RecordingStatePresenters>(presenters);
    state->services.app_handle.set(app);
    state->hotkey.unified_hotkey_state = std::make_shared<hotkey::UnifiedHotkeyState>(
        std::unique_ptr<hotkey::HotkeyMonitor>(std::make_unique<ToggleOnlyMonitor>(toggle)));
  }

  // Payloads of "recording-state-changed", oldest first.
  std::vector<core::Json> states() const {
    std::vector<core::Json> out;
    for (const auto& e : host->emitted())
      if (e.event == "recording-state-changed") out.push_back(e.payload);
    return out;
  }
};

}  // namespace tivro::commands::recording::testing
