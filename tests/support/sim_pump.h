#pragma once
// For tests: a clock over a SimClock that knows who waits for which deadline, and a pump that runs
// work on its own thread and moves simulated time straight to the next deadline once everything is
// parked: the work's thread waits on the clock and every busy thread of the runtime's pools waits on
// it too. Times the work observes are then exact, whatever the machine's speed.

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/runtime.h"
#include "core/sim_clock.h"

namespace tivro::pasteboard::testing {

class DeadlineClock final : public core::Clock {
 public:
  // How long the parked state must hold before the clock moves. A waiter whose task finished is
  // woken by a notification the clock does not see; on a loaded machine it can take several
  // milliseconds to run, and moving the clock before it does would fire deadlines it never meant to.
  static constexpr std::chrono::milliseconds kStableFor{10};

  explicit DeadlineClock(std::shared_ptr<core::SimClock> inner) : inner_(std::move(inner)) {}

  time_point now() const override { return inner_->now(); }
  wall_time wall_now() const override { return inner_->wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, time_point deadline,
                  const std::function<bool()>& pred, std::stop_token stop = {}) override {
    std::multimap<time_point, std::thread::id>::iterator it;
    {
      std::lock_guard g(mutex_);
      it = waits_.emplace(deadline, std::this_thread::get_id());
      ++generation_;
    }
    changed_.notify_all();
    // A waiter whose condition came true is leaving: it no longer counts as parked.
    auto watched = [&] {
      bool done = pred();
      if (done) {
        std::lock_guard g(mutex_);
        if (it->second != std::thread::id()) {
          it->second = std::thread::id();
          ++waking_;
          ++generation_;
        }
      }
      return done;
    };
    bool r = inner_->wait_until(lock, cv, deadline, watched, std::move(stop));
    {
      std::lock_guard g(mutex_);
      if (it->second == std::thread::id()) --waking_;
      waits_.erase(it);
      ++generation_;
    }
    changed_.notify_all();
    return r;
  }
  core::Timer call_at(time_point deadline, std::function<void()> fn) override {
    {
      std::lock_guard g(mutex_);
      timers_.insert(deadline);
    }
    return inner_->call_at(deadline, std::move(fn));
  }

  // Waits (real time, at most `limit`) until the work is parked and answers the next deadline.
  std::optional<time_point> settled_next_deadline(std::thread::id main, core::Runtime* runtime,
                                                  std::chrono::milliseconds limit) {
    std::unique_lock g(mutex_);
    auto settled = [&] {
      if (waking_ > 0) return false;
      auto t = now();
      bool main_parked = false;
      std::size_t others = 0;
      for (const auto& [d, id] : waits_) {
        if (d <= t) return false;  // someone is about to wake
        if (id == main)
          main_parked = true;
        else
          ++others;
      }
      if (!main_parked) return false;
      if (runtime) {
        auto busy = [](core::ElasticPool& p) { return p.thread_count() - p.idle_count(); };
        if (runtime->task_pool().queued() + runtime->blocking_pool().queued() > 0) return false;
        if (busy(runtime->task_pool()) + busy(runtime->blocking_pool()) > others) return false;
      }
      return true;
    };
    if (!changed_.wait_for(g, limit, settled)) return std::nullopt;
    // Settled must hold for a moment with nothing changing: a thread just woken by another (not by
    // the clock) may not have told us yet.
    for (;;) {
      auto seen = generation_;
      if (changed_.wait_for(g, kStableFor, [&] { return generation_ != seen; })) {
        if (!changed_.wait_for(g, limit, settled)) return std::nullopt;
        continue;
      }
      if (!settled()) return std::nullopt;
      break;
    }
    auto t = now();
    std::optional<time_point> best;
    for (const auto& [d, id] : waits_)
      if (d > t) {
        best = d;
        break;
      }
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (*it <= t) {
        it = timers_.erase(it);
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
  std::multimap<time_point, std::thread::id> waits_;
  std::multiset<time_point> timers_;
  std::uint64_t generation_ = 0;
  int waking_ = 0;
};

// Runs `fn` on its own thread and advances `clock` to each next deadline while `fn` (and the
// runtime's busy threads, when a runtime is given) are parked on it. To wait for runtime tasks, `fn`
// waits on the clock (Task::wait_until), not in real time.
template <class F>
auto run_on_sim_clock(DeadlineClock& clock, F fn, core::Runtime* runtime = nullptr) {
  using R = std::invoke_result_t<F&>;
  std::packaged_task<R()> task(std::move(fn));
  auto future = task.get_future();
  std::thread worker(std::move(task));
  const auto main = worker.get_id();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (auto next = clock.settled_next_deadline(main, runtime, std::chrono::milliseconds(5)))
      clock.sim().advance_to(*next);
  }
  worker.join();
  return future.get();
}

}  // namespace tivro::pasteboard::testing
