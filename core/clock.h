#pragma once
// Time for the whole program: monotonic and wall time, waiting with deadlines and one-shot timers.
// Everything that waits for seconds takes a Clock, so that tests drive time by hand (SimClock)
// instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tivro::core {

namespace detail {
struct TimerState;
}

// A scheduled one-shot callback. Destroying or cancelling it guarantees the callback does not start
// afterwards; if it is running on another thread, cancel() waits for it to finish (unless called from
// the callback itself).
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  // True when the callback had not started and never will.
  bool cancel();
  // Lets the timer fire even after this handle is gone.
  void detach() { state_.reset(); }
  bool fired() const;
  bool active() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::TimerState> state_;
};

class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;
  using wall_time = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  virtual time_point now() const = 0;
  virtual wall_time wall_now() const = 0;

  // Waits on `cv` until `pred()` holds, the deadline passes or a stop is requested. `lock` holds the
  // mutex that guards what `pred` reads; writers change that state under the same mutex and notify
  // `cv`. Returns the last value of `pred()`, evaluated under the lock.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                          time_point deadline, const std::function<bool()>& pred,
                          std::stop_token stop = {}) = 0;

  // Runs `fn` once at `deadline`. The callback runs on the clock's timer thread, so it must be short:
  // hand real work to a pool.
  virtual Timer call_at(time_point deadline, std::function<void()> fn) = 0;

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, duration d,
                const std::function<bool()>& pred, std::stop_token stop = {}) {
    return wait_until(lock, cv, now() + d, pred, std::move(stop));
  }
  Timer call_after(duration d, std::function<void()> fn) { return call_at(now() + d, std::move(fn)); }

  // Returns false when woken early by a stop request.
  bool sleep_until(time_point deadline, std::stop_token stop = {});
  bool sleep_for(duration d, std::stop_token stop = {}) { return sleep_until(now() + d, std::move(stop)); }
};

// The machine's clocks; timers run on one thread of an io_context that starts with the first timer.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;

  time_point now() const override;
  wall_time wall_now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, time_point deadline,
                  const std::function<bool()>& pred, std::stop_token stop = {}) override;
  Timer call_at(time_point deadline, std::function<void()> fn) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide real clock.
Clock& system_clock();

}  // namespace tivro::core
