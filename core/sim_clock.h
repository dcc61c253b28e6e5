#pragma once
// A clock that moves only when a test advances it. Waits and timers on it complete when simulated
// time reaches their deadline, so a test of a 5-second limit runs in microseconds.
//
// Rule for tests: do not call advance() while holding a mutex that a thread waiting on this clock
// uses; advance() takes each waiter's mutex to wake it without losing the wake-up.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/clock.h"

namespace tivro::core {

class SimClock final : public Clock {
 public:
  explicit SimClock(wall_time wall_start = wall_time{std::chrono::seconds{1'750'000'000}});

  time_point now() const override;
  wall_time wall_now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, time_point deadline,
                  const std::function<bool()>& pred, std::stop_token stop = {}) override;
  Timer call_at(time_point deadline, std::function<void()> fn) override;

  // Moves time forward, firing due timers in deadline order (time stands at each timer's deadline
  // while it runs) and waking every waiter. A timer set for a time already reached fires on the next
  // advance, advance(0) included, never inside call_at.
  void advance(duration d);
  void advance_to(time_point t);
  // Moves wall time only (a change of the system clock); monotonic time is untouched.
  void set_wall(wall_time t);

  // Threads blocked in wait_until/sleep plus pending timers.
  std::size_t waiters() const;
  std::size_t pending_timers() const;
  // Blocks (in real time, at most `real_limit`) until at least `n` threads wait on this clock, so a
  // test advances only once the code under test is parked. Returns false on the real-time limit.
  bool wait_for_waiters(std::size_t n, std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable_any* cv;
  };
  void wake_all();

  std::atomic<duration::rep> now_ns_{0};
  std::atomic<std::chrono::system_clock::duration::rep> wall_offset_;
  wall_time wall_start_;

  mutable std::mutex registry_mutex_;
  mutable std::condition_variable registry_cv_;
  std::set<Waiter*> waiters_;
  std::multimap<time_point, std::shared_ptr<struct detail::TimerState>> timers_;
  std::recursive_mutex advance_mutex_;  // one advance at a time keeps timer order; callbacks may advance
};

}  // namespace tivro::core
