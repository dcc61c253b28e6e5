#pragma once
// The handle of work spawned on the runtime: its result (or why there is none), waiting with or
// without a deadline, and cooperative cancellation through a stop token.

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/clock.h"

namespace tivro::core {

struct TaskError {
  enum class Kind {
    Failed,    // the work threw; it was reported at the task's boundary
    TimedOut,  // the wait's deadline passed first (the work goes on)
    Rejected,  // the runtime was shutting down and never ran the work
  };
  Kind kind;
  std::string message;
};

namespace detail {

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::optional<std::expected<T, TaskError>> result;
  std::stop_source stop;

  void set(std::expected<T, TaskError> value) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result.emplace(std::move(value));
    }
    cv.notify_all();
  }
};

}  // namespace detail

template <class T>
class Task {
 public:
  using Result = std::expected<T, TaskError>;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // Blocks until the work has finished. The result is moved out once: a second call yields the
  // moved-from value.
  [[nodiscard]] Result wait() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->result.has_value(); });
    return std::move(*state_->result);
  }

  // Blocks until the work finishes or the deadline passes on `clock` (TimedOut; the work goes on
  // and a later wait can still take its result).
  [[nodiscard]] Result wait_until(Clock& clock, Clock::time_point deadline, std::stop_token stop = {}) {
    std::unique_lock lock(state_->mutex);
    bool done = clock.wait_until(
        lock, state_->cv, deadline, [&] { return state_->result.has_value(); }, std::move(stop));
    if (!done) return std::unexpected(TaskError{TaskError::Kind::TimedOut, "timed out waiting for task"});
    return std::move(*state_->result);
  }

  [[nodiscard]] Result wait_for(Clock& clock, Clock::duration d, std::stop_token stop = {}) {
    return wait_until(clock, clock.now() + d, std::move(stop));
  }

  // Asks the work to stop; work that takes a std::stop_token sees it.
  void request_stop() { state_->stop.request_stop(); }
  std::stop_token stop_token() const { return state_->stop.get_token(); }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace tivro::core
