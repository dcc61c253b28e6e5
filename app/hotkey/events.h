#pragma once
// The short in-memory history of what the hotkey machinery did, for diagnosis: the pages read it, and
// every append is also written to the structured log. Shared between the monitor and the threads
// that append (event tap, HID, tasks); bounded to the newest 100 entries.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/toggle_hotkey.h"
#include "core/clock.h"

namespace tivro::hotkey {

inline constexpr std::size_t kHotkeyEventCapacity = 100;

class HotkeyEventLog {
 public:
  explicit HotkeyEventLog(core::Clock& clock = core::system_clock()) : clock_(clock) {}

  // Oldest first; a consistent copy.
  std::vector<toggle_hotkey::ToggleHotkeyEvent> snapshot() const;
  // The pages' form: an array of event objects, oldest first.
  core::Json to_json() const;

 private:
  friend void record_event_common(HotkeyEventLog& events, const std::string& key_combination,
                                  const std::string& action, bool success,
                                  const std::optional<std::string>& message);
  core::Clock& clock_;
  mutable std::mutex mutex_;
  std::deque<toggle_hotkey::ToggleHotkeyEvent> entries_;
};

using SharedHotkeyEventLog = std::shared_ptr<HotkeyEventLog>;

// Appends one record (dropping the oldest beyond 100) and writes the matching log line. Never fails.
void record_event_common(HotkeyEventLog& events, const std::string& key_combination,
                         const std::string& action, bool success, const std::optional<std::string>& message);

// "%Y-%m-%d %H:%M:%S" plus milliseconds, in local time.
std::string format_local_timestamp(core::Clock::wall_time when);

}  // namespace tivro::hotkey
