#pragma once
// Multi-producer, multi-consumer channels. Channel<T> is unbounded: senders never block.
// BoundedChannel<T> holds at most `capacity` values: senders wait for room. Receivers block until a
// value arrives, the channel is closed and drained, a deadline passes or a stop is requested.
// Either side can end the exchange: close() ends sending (queued values are still received);
// stop_receiving() says nobody will receive any more (queued values are dropped and every send fails
// at once, so a producer can stop).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/clock.h"

namespace tivro::core {

enum class RecvError {
  Closed,    // closed and every value taken
  TimedOut,  // the deadline passed first
  Stopped,   // the stop token was triggered
};

enum class SendError {
  Closed,    // closed, or nobody receives any more
  TimedOut,  // still full at the deadline
  Stopped,   // the stop token was triggered while full
};

template <class T>
class Channel {
 public:
  Channel() = default;

  // Waits for room (only a bounded channel is ever full). Returns false (dropping the value) once
  // the channel is closed or nobody receives any more.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return !open_locked() || queue_.size() < capacity_; });
    return push_locked(lock, std::move(value));
  }

  // The same, waiting for room until `deadline` or a stop request at the latest.
  [[nodiscard]] std::expected<void, SendError> send_until(Clock& clock, Clock::time_point deadline, T value,
                                                          std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    clock.wait_until(
        lock, not_full_, deadline, [&] { return !open_locked() || queue_.size() < capacity_; }, stop);
    if (!open_locked()) return std::unexpected(SendError::Closed);
    if (queue_.size() >= capacity_)
      return std::unexpected(stop.stop_requested() ? SendError::Stopped : SendError::TimedOut);
    push_locked(lock, std::move(value));
    return {};
  }

  // Values sent before close() are still received; after them receivers see Closed.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // Nobody receives any more: queued values are dropped and senders fail from now on.
  void stop_receiving() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receiving_stopped_ = true;
      dropped.swap(queue_);
    }
    not_full_.notify_all();
  }

  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return pop_locked(lock);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(mutex_);
    return pop_locked(lock);
  }

  [[nodiscard]] std::expected<T, RecvError> recv_until(Clock& clock, Clock::time_point deadline,
                                                       std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    clock.wait_until(
        lock, not_empty_, deadline, [&] { return !queue_.empty() || closed_; }, stop);
    if (auto v = pop_locked(lock)) return std::move(*v);
    if (closed_) return std::unexpected(RecvError::Closed);
    if (stop.stop_requested()) return std::unexpected(RecvError::Stopped);
    return std::unexpected(RecvError::TimedOut);
  }

  [[nodiscard]] std::expected<T, RecvError> recv_for(Clock& clock, Clock::duration d,
                                                     std::stop_token stop = {}) {
    return recv_until(clock, clock.now() + d, std::move(stop));
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  bool receiving_stopped() const {
    std::lock_guard lock(mutex_);
    return receiving_stopped_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 protected:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

 private:
  bool open_locked() const { return !closed_ && !receiving_stopped_; }

  bool push_locked(std::unique_lock<std::mutex>& lock, T&& value) {
    if (!open_locked()) return false;
    queue_.push_back(std::move(value));
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  std::optional<T> pop_locked(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    if (capacity_ != kUnbounded) {
      lock.unlock();
      not_full_.notify_one();
    }
    return v;
  }

  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  mutable std::mutex mutex_;
  std::condition_variable_any not_empty_;
  std::condition_variable_any not_full_;
  std::deque<T> queue_;
  std::size_t capacity_ = kUnbounded;
  bool closed_ = false;
  bool receiving_stopped_ = false;
};

template <class T>
class BoundedChannel : public Channel<T> {
 public:
  // Room for `capacity` values (at least one).
  explicit BoundedChannel(std::size_t capacity) : Channel<T>(capacity == 0 ? 1 : capacity) {}
};

}  // namespace tivro::core
