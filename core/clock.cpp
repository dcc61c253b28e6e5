#include "core/clock.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "core/timer_state.h"

namespace tivro::core {

namespace detail {

void TimerState::fire() {
  std::function<void()> f;
  {
    std::lock_guard lock(mutex);
    if (phase != Phase::Pending) return;
    phase = Phase::Running;
    runner = std::this_thread::get_id();
    f = std::move(fn);
  }
  try {
    f();
  } catch (...) {
    // A timer callback has no caller to report to; the callbacks themselves report their failures.
  }
  {
    std::lock_guard lock(mutex);
    phase = Phase::Done;
  }
  done_cv.notify_all();
}

bool TimerState::cancel() {
  std::function<void()> release;
  {
    std::unique_lock lock(mutex);
    if (phase == Phase::Pending) {
      phase = Phase::Cancelled;
      fn = nullptr;
      release = std::move(on_cancel);
    } else {
      if (phase == Phase::Running && runner != std::this_thread::get_id()) {
        done_cv.wait(lock, [&] { return phase == Phase::Done; });
      }
      return false;
    }
  }
  if (release) release();
  return true;
}

}  // namespace detail

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

Timer::~Timer() { cancel(); }

bool Timer::cancel() {
  if (!state_) return false;
  auto state = std::move(state_);
  return state->cancel();
}

bool Timer::fired() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->phase == detail::TimerState::Phase::Done ||
         state_->phase == detail::TimerState::Phase::Running;
}

bool Clock::sleep_until(time_point deadline, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  wait_until(lock, cv, deadline, [] { return false; }, stop);
  return !stop.stop_requested();
}

struct SystemClock::Impl {
  boost::asio::io_context io;
  std::once_flag started;
  std::thread thread;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;

  void start() {
    std::call_once(started, [this] {
      guard = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io.get_executor());
      thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "tivro-timers");
        io.run();
      });
    });
  }
};

SystemClock::SystemClock() : impl_(std::make_unique<Impl>()) {}

SystemClock::~SystemClock() {
  if (impl_->thread.joinable()) {
    impl_->guard.reset();
    impl_->io.stop();
    impl_->thread.join();
  }
}

Clock::time_point SystemClock::now() const {
  return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
}

Clock::wall_time SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             time_point deadline, const std::function<bool()>& pred, std::stop_token stop) {
  return cv.wait_until(lock, stop, deadline, pred);
}

Timer SystemClock::call_at(time_point deadline, std::function<void()> fn) {
  impl_->start();
  auto state = std::make_shared<detail::TimerState>();
  state->fn = std::move(fn);
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->io, deadline);
  auto& io = impl_->io;
  // A cancelled timer is dropped from the io_context at once instead of lingering until its deadline.
  state->on_cancel = [&io, timer] { boost::asio::post(io, [timer] { timer->cancel(); }); };
  // The handler keeps the state alive so that a detached timer still fires.
  timer->async_wait([timer, state](const boost::system::error_code& ec) {
    if (!ec) state->fire();
  });
  return Timer(std::move(state));
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace tivro::core
