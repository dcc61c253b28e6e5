#pragma once
// The paste-insertion observation of one target process: it counts the paste keystrokes sent while
// it is open, watches the target's focused field for the dictation to appear, and settles once it has
// seen the insertion or its watch time is over. A proof made from it (armed, insertion seen, exactly
// one keystroke) lets the user's clipboard come back before the delayed restore.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/pasteboard/verification.h"
#include "core/runtime.h"

namespace tivro::pasteboard::macos_paste_observation {

// Reads the focused control of the observed process; nothing when it cannot be read.
using FieldReader = std::function<std::optional<FocusedControlSnapshot>()>;

class Observation {
 public:
  static constexpr std::chrono::milliseconds kWatchLimit{1500};
  static constexpr std::chrono::milliseconds kWatchInterval{100};

  // A new observation of `pid` over `expected_text`, installed as the active one; nothing when the
  // pid is not positive or another observation is still active.
  static std::shared_ptr<Observation> prepare(std::int32_t pid, std::string expected_text);
  // The active observation, if one is still alive.
  static std::shared_ptr<Observation> active();

  Observation(std::int32_t pid, std::string expected_text) : pid_(pid), expected_(std::move(expected_text)) {}
  ~Observation();

  std::int32_t pid() const { return pid_; }
  const std::string& expected_text() const { return expected_; }

  void note_paste_keystroke(core::Clock::time_point at);
  std::uint64_t keystrokes() const { return keystrokes_.load(); }
  void close_to_keystrokes();

  void set_baseline(std::optional<std::string> value);
  void mark_matched() { matched_.store(true); }
  bool matched() const { return matched_.load(); }
  void mark_block_check_passed() { block_check_passed_.store(true); }
  bool block_check_passed() const { return block_check_passed_.load(); }

  // Arms the observation for a proof and starts the watch of the focused field on the runtime; the
  // watch settles the observation when it sees the insertion or after kWatchLimit.
  void arm(core::Runtime& runtime, FieldReader reader);
  bool armed() const;
  void mark_insertion_seen();
  bool insertion_seen() const;
  void settle();
  bool settled() const;
  // Waits until settled; false when `stop` was requested first.
  bool wait_settled(core::Clock& clock, std::stop_token stop = {});

 private:
  friend struct Proof;
  bool proven_locked() const { return armed_ && seen_ && keystrokes_.load() == 1; }

  const std::int32_t pid_;
  const std::string expected_;
  std::atomic<std::uint64_t> keystrokes_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> matched_{false};
  std::atomic<bool> block_check_passed_{false};
  mutable std::mutex mutex_;
  std::condition_variable_any settled_cv_;
  std::optional<core::Clock::time_point> last_keystroke_;
  std::optional<std::string> baseline_;
  bool armed_ = false;
  bool seen_ = false;
  bool settled_ = false;
  std::optional<bool> decision_;
  std::optional<core::Task<void>> watch_;
};

struct Proof {
  // A decision already made, else proven when armed, seen and exactly one keystroke (then decided).
  static bool confirm_if_proven(Observation& observation);
  // As confirm_if_proven, but an unproven insertion is decided as not proven for good.
  static bool reject_unless_proven(Observation& observation);
};

// Whether `after` holds more occurrences of `expected` than `before` (the insertion evidence).
bool occurrences_grew(const std::string& before, const std::string& after, const std::string& expected);

}  // namespace tivro::pasteboard::macos_paste_observation
