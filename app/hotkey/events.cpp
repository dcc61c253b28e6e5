#include "app/hotkey/events.h"

#include <fmt/format.h>

#include <ctime>

#include "core/log.h"

namespace tivro::hotkey {

std::string format_local_timestamp(core::Clock::wall_time when) {
  auto since_epoch = when.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03d}", buf, millis);
}

void record_event_common(HotkeyEventLog& events, const std::string& key_combination,
                         const std::string& action, bool success, const std::optional<std::string>& message) {
  toggle_hotkey::ToggleHotkeyEvent event{format_local_timestamp(events.clock_.wall_now()), key_combination,
                                         action, success, message};
  const std::string detail = message.value_or("");
  auto log = core::log::get("tivro::hotkey::events");
  if (action == "start_recording") {
    if (success) {
      log->info("🎤 START_RECORDING ({})", detail);
    } else {
      log->error("❌ START_RECORDING failed ({})", detail);
    }
  } else if (action == "stop_recording") {
    if (success) {
      log->info("✅ STOP_RECORDING ({})", detail);
    } else {
      log->error("❌ STOP_RECORDING failed ({})", detail);
    }
  } else if (action == "registered") {
    log->info("🔐 Registered unified hotkey ({})", detail);
  } else if (action == "failed") {
    log->error("❌ Unified hotkey failure ({})", detail);
  } else {
    log->debug("Unified hotkey event: {} (success: {})", action, success);
  }

  std::lock_guard lock(events.mutex_);
  events.entries_.push_back(std::move(event));
  while (events.entries_.size() > kHotkeyEventCapacity) events.entries_.pop_front();
}

std::vector<toggle_hotkey::ToggleHotkeyEvent> HotkeyEventLog::snapshot() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

core::Json HotkeyEventLog::to_json() const {
  core::Json out = core::Json::array();
  for (const auto& e : snapshot()) out.push_back(toggle_hotkey::to_json(e));
  return out;
}

}  // namespace tivro::hotkey
