#pragma once
// For tests: a clock over a SimClock that knows the deadlines its users wait for, and a pump that runs
// work on its own thread and moves simulated time straight to the next deadline whenever the work is
// parked. Times observed by the work are then exact (no drift from stepping).

#include <chrono>
#include <condition_variable>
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
    changed_.notify_all();
    bool r = inner_->wait_until(lock, cv, deadline, pred, std::move(stop));
    {
      std::lock_guard g(mutex_);
      deadlines_.erase(it);
    }
    changed_.notify_all();
    return r;
  }
  core::Timer call_at(time_point deadline, std::function<void()> fn) override {
    {
      std::lock_guard g(mutex_);
      timer_deadlines_.insert(deadline);
    }
    return inner_->call_at(deadline, std::move(fn));
  }

  // Waits (in real time, briefly) until some thread is parked on a deadline still ahead and no thread
  // is about to wake from a deadline already reached; then answers the next deadline to move to.
  std::optional<time_point> settled_next_deadline(std::chrono::milliseconds real_limit) {
    std::unique_lock g(mutex_);
    auto settled = [&] { return !deadlines_.empty() && *deadlines_.begin() > now(); };
    if (!changed_.wait_for(g, real_limit, settled)) return std::nullopt;
    g.unlock();
    return next_deadline();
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
  std::condition_variable changed_;
  std::multiset<time_point> deadlines_;
  std::multiset<time_point> timer_deadlines_;
};

// Runs `fn` on a thread and advances `clock` to each next deadline while `fn` is parked on it.
template <class F>
auto run_on_sim_clock(DeadlineClock& clock, F fn) {
  auto future = std::async(std::launch::async, std::move(fn));
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (auto next = clock.settled_next_deadline(std::chrono::milliseconds(5))) clock.sim().advance_to(*next);
  }
  return future.get();
}

}  // namespace tivro::pasteboard::testing
