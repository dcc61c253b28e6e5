#pragma once
// An unbounded multi-producer, multi-consumer channel. Senders never block; receivers block until a
// value arrives, the channel is closed and drained, a deadline passes or a stop is requested.

#include <condition_variable>
#include <deque>
#include <expected>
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

template <class T>
class Channel {
 public:
  // Returns false (dropping the value) once the channel is closed.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Values sent before close() are still received; after them receivers see Closed.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return pop_locked();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  [[nodiscard]] std::expected<T, RecvError> recv_until(Clock& clock, Clock::time_point deadline,
                                                       std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    clock.wait_until(
        lock, cv_, deadline, [&] { return !queue_.empty() || closed_; }, stop);
    if (auto v = pop_locked()) return std::move(*v);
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

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }

  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace tivro::core
