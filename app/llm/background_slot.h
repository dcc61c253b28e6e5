#pragma once
// The one process-wide gate that decides when background language-model work may use the local
// server: never while a recording runs, never while a foreground request holds a ForegroundGuard,
// and not during the settle period after either. It also signals running background requests to
// give way (the preemption epoch) and holds the one background slot.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"

namespace tivro::llm {

class BackgroundLlmGate;

// Held for the length of one foreground use of the server; its end starts the settle period.
class ForegroundGuard {
 public:
  explicit ForegroundGuard(BackgroundLlmGate* gate) : gate_(gate) {}
  ForegroundGuard(ForegroundGuard&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  ForegroundGuard& operator=(ForegroundGuard&& other) noexcept;
  ForegroundGuard(const ForegroundGuard&) = delete;
  ForegroundGuard& operator=(const ForegroundGuard&) = delete;
  ~ForegroundGuard() { release(); }
  void release();

 private:
  BackgroundLlmGate* gate_;
};

class BackgroundLlmGate {
 public:
  static constexpr auto kForegroundSettle = std::chrono::milliseconds(1500);
  static constexpr auto kRecordingSettle = std::chrono::seconds(3);
  static constexpr auto kRecordingMinPause = std::chrono::seconds(10);

  explicit BackgroundLlmGate(core::Clock& clock);
  BackgroundLlmGate(const BackgroundLlmGate&) = delete;
  BackgroundLlmGate& operator=(const BackgroundLlmGate&) = delete;

  core::Clock& clock() const { return clock_; }

  // The probe answers whether a recording runs; it must not call back into the gate.
  void set_recording_probe(std::function<bool()> probe);
  bool has_recording_probe() const;

  void preempt_for_recording();
  void resume_after_recording();
  [[nodiscard]] ForegroundGuard foreground();

  // "recording", "foreground", "settle", or none when background work may run.
  std::optional<std::string> blocked_reason();
  bool is_clear() { return !blocked_reason().has_value(); }

  std::uint64_t epoch() const { return epoch_.load(); }
  std::uint32_t foreground_count() const { return foreground_count_.load(); }
  // True as soon as the epoch differs from `captured`; false at the deadline.
  bool wait_for_preemption(std::uint64_t captured, core::Clock::time_point deadline);
  // Returns when the gate may have become clear, or at the deadline.
  void wait_for_clear_signal(core::Clock::time_point deadline);

  // The one background slot. Acquiring checks `cancel` every 20 ms and gives up when it is set.
  bool acquire_slot(const std::atomic<bool>& cancel);
  void release_slot();

 private:
  friend class ForegroundGuard;
  void end_foreground();
  void notify_preemption();
  void notify_clear();

  core::Clock& clock_;
  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<std::uint32_t> foreground_count_{0};
  std::atomic<bool> recording_paused_{false};

  std::mutex recording_start_mutex_;
  core::Clock::time_point last_recording_start_;
  std::mutex foreground_end_mutex_;
  core::Clock::time_point last_foreground_end_;
  std::mutex settle_mutex_;
  std::optional<core::Clock::time_point> settle_until_;
  mutable std::mutex probe_mutex_;
  std::function<bool()> probe_;

  std::mutex preemption_mutex_;
  std::condition_variable_any preemption_cv_;
  std::mutex clear_mutex_;
  std::condition_variable_any clear_cv_;
  std::uint64_t clear_seq_ = 0;
  std::mutex slot_mutex_;
  std::condition_variable_any slot_cv_;
  bool slot_taken_ = false;
};

// The gate of the process, on the system clock; created on first use and never destroyed.
BackgroundLlmGate& background_llm_gate();

}  // namespace tivro::llm
