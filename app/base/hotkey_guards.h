#pragma once
// The flags that make the hotkey start and stop flows single-flight, let a cancel abort a start still
// in flight, and let a new start flush a stop still in flight so that the old transcript is never
// pasted into the new session. They are the only coordination between a start and a stop. The program
// has one set, held by its state and handed to the hotkey handler and the flows.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/clock.h"

namespace tivro {

// A monotonic instant behind its own short lock.
struct InFlightSince {
  std::mutex mutex;
  std::optional<core::Clock::time_point> instant;
};

// Owns one in-flight flag for as long as a flow runs; released on every exit of the flow.
class ToggleInFlightGuard {
 public:
  static std::optional<ToggleInFlightGuard> try_acquire(std::atomic<bool>& flag, std::string_view action,
                                                        core::Clock& clock = core::system_clock());
  static std::optional<ToggleInFlightGuard> try_acquire_tracked(std::atomic<bool>& flag,
                                                                std::string_view action, InFlightSince* since,
                                                                core::Clock& clock = core::system_clock());

  ToggleInFlightGuard(ToggleInFlightGuard&& other) noexcept;
  ToggleInFlightGuard& operator=(ToggleInFlightGuard&&) = delete;
  ToggleInFlightGuard(const ToggleInFlightGuard&) = delete;
  ToggleInFlightGuard& operator=(const ToggleInFlightGuard&) = delete;
  ~ToggleInFlightGuard();

  std::string_view action() const { return action_; }
  core::Clock::time_point acquired_at() const { return acquired_at_; }

 private:
  ToggleInFlightGuard(std::string_view action, InFlightSince* since, std::atomic<bool>* flag,
                      core::Clock::time_point acquired_at, core::Clock* clock)
      : action_(action), since_(since), flag_(flag), acquired_at_(acquired_at), clock_(clock) {}

  std::string_view action_;
  InFlightSince* since_;
  std::atomic<bool>* flag_;  // null once moved from
  core::Clock::time_point acquired_at_;
  core::Clock* clock_;
};

// The audio of the recording a hotkey stop is ending. From the stop's guard until the stop pipeline
// holds the recording buffer, the shared buffer, the microphone and the recording audio task still
// belong to that recording: a start that supersedes the stop waits for their release, or the new
// dictation would empty the old one's audio and the old stop would tear down the new microphone.
class StopAudioCustody {
 public:
  void take();
  // Idempotent; called by the stop pipeline once it holds the buffer, and by the stop flow when the
  // pipeline returns.
  void release();
  bool held() const;
  // Waits on `clock` until released or `limit` has passed; true when released.
  bool wait_released(core::Clock& clock, core::Clock::duration limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any released_;
  bool held_ = false;
};

// The program's one set of the flags above: the state holds it; the hotkey handler, the start and stop
// flows, the cancel and the Agent shortcut reach it through what they are given.
struct HotkeyFlowFlags {
  std::atomic<bool> TOGGLE_START_IN_FLIGHT{false};
  std::atomic<bool> TOGGLE_STOP_IN_FLIGHT{false};
  InFlightSince TOGGLE_STOP_IN_FLIGHT_SINCE;
  std::atomic<bool> TOGGLE_START_ABORTED{false};
  std::atomic<bool> TOGGLE_STOP_PASTE_ABORTED{false};
  StopAudioCustody TOGGLE_STOP_AUDIO_CUSTODY;
  // Bumped by every start that flushes a stop in flight, before it frees the stop guard. Each stop
  // compares it with the value it saw on acquiring the guard, so its veto survives a later stop that
  // clears the shared paste-abort flag.
  std::atomic<std::uint64_t> TOGGLE_STOP_FLUSH_EPOCH{0};
  // The Agent shortcut was given while the Agent is switched off; it is registered once it is on.
  std::atomic<bool> AGENT_HOTKEY_PENDING{false};
  // Set while one Agent deferred restart waits; presses meanwhile are folded into it.
  std::atomic<bool> AGENT_DEFERRED_RESTART_PENDING{false};
};

// How long a superseding start waits for the stop to take its audio (normally a few tens of
// milliseconds: the capture's tail and the audio task's drain).
inline constexpr std::chrono::milliseconds kStopAudioCustodyLimit{2000};

void set_toggle_stop_in_flight_since(InFlightSince& slot, std::optional<core::Clock::time_point> instant);

// Milliseconds since the stop in flight acquired its guard; none when no stop is in flight.
std::optional<std::uint64_t> toggle_stop_in_flight_age_ms(HotkeyFlowFlags& flags,
                                                          core::Clock& clock = core::system_clock());

// Frees the stop flag and its instant without touching the guard a stop flow may still hold.
void clear_toggle_stop_guard(HotkeyFlowFlags& flags);

// Whole seconds × 1000 plus sub-second nanoseconds ÷ 1,000,000, as every elapsed-ms figure here.
std::uint64_t elapsed_ms(core::Clock::duration elapsed);

}  // namespace tivro
