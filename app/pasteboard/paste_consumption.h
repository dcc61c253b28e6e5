#pragma once
// Evidence that the paste target consumed the dictation: synthetic paste keystrokes are noted with
// their time, and a read of the promised dictation after such a keystroke is recorded on the paste's
// ReadSignal. A read before the keystroke (a clipboard manager) switches fast restore off for the run.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"

namespace tivro::pasteboard::paste_consumption {

// One paste's clipboard reads.
class ReadSignal {
 public:
  explicit ReadSignal(core::Clock::time_point written_at) : written_at_(written_at) {}
  core::Clock::time_point written_at() const { return written_at_; }
  std::optional<core::Clock::time_point> first_read() const;
  std::optional<core::Clock::time_point> last_read() const;
  void record(core::Clock::time_point at);

 private:
  const core::Clock::time_point written_at_;
  mutable std::mutex mutex_;
  std::optional<core::Clock::time_point> first_read_;
  std::optional<core::Clock::time_point> last_read_;
};

// Receives each synthetic paste keystroke before the paste-keystroke time is set (the paste
// insertion observation counts them).
using KeystrokeObserver = std::function<void(core::Clock::time_point)>;

// The process-wide consumption state: the last paste keystroke and the fast-restore switch.
class PasteConsumption {
 public:
  explicit PasteConsumption(std::shared_ptr<core::Clock> clock) : clock_(std::move(clock)) {}

  std::shared_ptr<ReadSignal> new_read_signal() const { return std::make_shared<ReadSignal>(clock_->now()); }

  void note_paste_keystroke();
  void record_clipboard_read(ReadSignal& signal);
  bool fast_restore_eligible(const std::optional<std::string>& bundle_id) const;
  bool fast_restore_disabled() const { return fast_restore_disabled_.load(); }
  std::optional<core::Clock::time_point> last_paste_keystroke_at() const;

  void set_keystroke_observer(KeystrokeObserver observer);

  const std::shared_ptr<core::Clock>& clock() const { return clock_; }

 private:
  std::shared_ptr<core::Clock> clock_;
  mutable std::mutex keystroke_mutex_;
  std::optional<core::Clock::time_point> last_keystroke_;
  std::atomic<bool> fast_restore_disabled_{false};
  std::mutex observer_mutex_;
  KeystrokeObserver observer_;
};

bool bundle_allowlisted(const std::optional<std::string>& bundle_id);

inline constexpr const char* kDisableFastRestoreEnv = "TIVRO_DISABLE_FAST_CLIPBOARD_RESTORE";

}  // namespace tivro::pasteboard::paste_consumption
