#pragma once
// Shared state between a Timer handle and whoever fires it (the system clock's timer thread or a
// SimClock's advance()).

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tivro::core::detail {

struct TimerState {
  enum class Phase { Pending, Running, Done, Cancelled };

  std::mutex mutex;
  std::condition_variable done_cv;
  Phase phase = Phase::Pending;
  std::thread::id runner;
  std::function<void()> fn;
  std::function<void()> on_cancel;  // lets the clock release its bookkeeping early

  // Runs the callback unless it was cancelled; called at most once by the clock.
  void fire();
  bool cancel();
};

}  // namespace tivro::core::detail
