#pragma once
// For tests: a clock over a SimClock that knows the deadlines its users wait for, and a pump that runs
// work on its own thread and moves simulated time straight to the next deadline whenever the work is
// parked. Times observed by the work are then exact (no drift from stepping).

#include <chrono>
#include <future>
#include <mutex>
#include <set>

#include "core/sim_clock.h"

namespace tivro::pasteboard::testing {

class DeadlineClock final : public core::Clock {
 public:
  explicit DeadlineClock(std::shared_ptr<core::SimClock> inner) : inner_(std::move(inner)) {}

  time_point now() const override { return inner_->now(); }
  wall_time wall_now() const override { return inner_->wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, time_point deadline,
                  const std::function<bool()>& pred, std::stop_token stop = {}) override {
    std::multiset<time_point>::iterator it;
    {
      std::lock_guard g(mutex_);
      it = deadlines_.insert(deadline);
    }
    bool r = inner_->wait_until(lock, cv, deadline, pred, std::move(stop));
    std::lock_guard g(mutex_);
    deadlines_.erase(it);
    return r;
  }
  core::Timer call_at(time_point deadline, std::function<void()> fn) override {
    {
      std::lock_guard g(mutex_);
      timer_deadlines_.insert(deadline);
    }
    return inner_->call_at(deadline, std::move(fn));
  }

  // The earliest deadline still ahead of now, if any.
  std::optional<time_point> next_deadline() {
    std::lock_guard g(mutex_);
    auto t = now();
    std::optional<time_point> best;
    for (auto d : deadlines_)
      if (d > t) {
        best = d;
        break;
      }
    for (auto it = timer_deadlines_.begin(); it != timer_deadlines_.end();) {
      if (*it <= t) {
        it = timer_deadlines_.erase(it);
        continue;
      }
      if (!best || *it < *best) best = *it;
      break;
    }
    return best;
  }

  core::SimClock& sim() { return *inner_; }

 private:
  std::shared_ptr<core::SimClock> inner_;
  std::mutex mutex_;
  std::multiset<time_point> deadlines_;
  std::multiset<time_point> timer_deadlines_;
};

// Runs `fn` on a thread and advances `clock` to each next deadline while `fn` is parked on it.
template <class F>
auto run_on_sim_clock(DeadlineClock& clock, F fn) {
  auto future = std::async(std::launch::async, std::move(fn));
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (!clock.sim().wait_for_waiters(1, std::chrono::milliseconds(5))) continue;
    if (auto next = clock.next_deadline()) clock.sim().advance_to(*next);
  }
  return future.get();
}

}  // namespace tivro::pasteboard::testing
