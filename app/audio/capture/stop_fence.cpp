#include "app/audio/capture/stop_fence.h"

namespace tivro::audio::capture {

bool StopFence::enter() {
  active_.fetch_add(1);
  if (closed_.load()) {
    leave();
    return false;
  }
  return true;
}

void StopFence::leave() {
  if (active_.fetch_sub(1) == 1 && closed_.load()) wake();
}

void StopFence::close() {
  closed_.store(true);
  if (active_.load() == 0) wake();
}

void StopFence::wake() {
  wakeups_.fetch_add(1);
  passed_.request_stop();
  { std::lock_guard l(mutex_); }
  cv_.notify_one();
}

bool StopFence::wait_until(core::Clock& clock, core::Clock::time_point deadline) {
  std::unique_lock l(mutex_);
  return clock.wait_until(l, cv_, deadline, [&] { return closed_.load() && active_.load() == 0; });
}

}  // namespace tivro::audio::capture
