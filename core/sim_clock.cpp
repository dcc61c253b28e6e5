#include "core/sim_clock.h"

#include <optional>
#include <thread>
#include <vector>

#include "core/timer_state.h"

namespace tivro::core {

SimClock::SimClock(wall_time wall_start) : wall_offset_(0), wall_start_(wall_start) {
  // Monotonic time starts well away from zero so that "deadline = now - x" never underflows.
  now_ns_ = std::chrono::duration_cast<duration>(std::chrono::hours(1)).count();
}

Clock::time_point SimClock::now() const { return time_point(duration(now_ns_.load())); }

Clock::wall_time SimClock::wall_now() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      duration(now_ns_.load()) - std::chrono::hours(1));
  return wall_start_ + elapsed + std::chrono::system_clock::duration(wall_offset_.load());
}

void SimClock::set_wall(wall_time t) {
  auto without_offset = wall_now() - std::chrono::system_clock::duration(wall_offset_.load());
  wall_offset_ = (t - without_offset).count();
}

bool SimClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                          time_point deadline, const std::function<bool()>& pred, std::stop_token stop) {
  auto done = [&] { return pred() || now() >= deadline || stop.stop_requested(); };
  if (done()) return pred();

  // Register with the caller's lock released (advance() takes the registry lock before the waiter's
  // mutex), then re-check under the lock before blocking: an advance in between is seen by the
  // check, and one after it must take our mutex, which cv.wait releases atomically.
  Waiter self{lock.mutex(), &cv};
  lock.unlock();
  {
    std::lock_guard reg(registry_mutex_);
    waiters_.insert(&self);
  }
  registry_cv_.notify_all();
  // Made and destroyed with our lock released: the callback takes that lock, and may run at once.
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  on_stop.emplace(stop, std::function<void()>([&] {
    std::lock_guard inner(*self.mutex);
    cv.notify_all();
  }));
  lock.lock();
  cv.wait(lock, done);
  lock.unlock();
  on_stop.reset();
  {
    std::lock_guard reg(registry_mutex_);
    waiters_.erase(&self);
  }
  lock.lock();
  return pred();
}

Timer SimClock::call_at(time_point deadline, std::function<void()> fn) {
  auto state = std::make_shared<detail::TimerState>();
  state->fn = std::move(fn);
  std::weak_ptr<detail::TimerState> weak = state;
  state->on_cancel = [this, weak] {
    std::lock_guard reg(registry_mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second == weak.lock()) {
        timers_.erase(it);
        break;
      }
    }
  };
  {
    std::lock_guard reg(registry_mutex_);
    timers_.emplace(deadline, state);
  }
  registry_cv_.notify_all();
  return Timer(std::move(state));
}

void SimClock::advance(duration d) { advance_to(now() + d); }

void SimClock::advance_to(time_point target) {
  std::lock_guard one_at_a_time(advance_mutex_);
  for (;;) {
    std::shared_ptr<detail::TimerState> due;
    {
      std::lock_guard reg(registry_mutex_);
      if (!timers_.empty() && timers_.begin()->first <= target) {
        auto it = timers_.begin();
        if (it->first > now()) now_ns_ = it->first.time_since_epoch().count();
        due = it->second;
        timers_.erase(it);
      }
    }
    if (!due) break;
    wake_all();
    due->fire();
  }
  if (target > now()) now_ns_ = target.time_since_epoch().count();
  wake_all();
}

void SimClock::wake_all() {
  std::lock_guard reg(registry_mutex_);
  for (Waiter* w : waiters_) {
    std::lock_guard inner(*w->mutex);
    w->cv->notify_all();
  }
}

std::size_t SimClock::waiters() const {
  std::lock_guard reg(registry_mutex_);
  return waiters_.size() + timers_.size();
}

std::size_t SimClock::pending_timers() const {
  std::lock_guard reg(registry_mutex_);
  return timers_.size();
}

bool SimClock::wait_for_waiters(std::size_t n, std::chrono::milliseconds real_limit) const {
  std::unique_lock reg(registry_mutex_);
  return registry_cv_.wait_for(reg, real_limit, [&] { return waiters_.size() + timers_.size() >= n; });
}

}  // namespace tivro::core
