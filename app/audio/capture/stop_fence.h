#pragma once
// The fence between a stopping capture and its consumer: counts the capture callbacks at work on a
// buffer and, once a stop has closed it, wakes the one waiting consumer when the last of them leaves,
// which is when the last chunk a callback could send has been sent.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include "core/clock.h"

namespace tivro::audio::capture {

class StopFence {
 public:
  // Entry of a callback: counts it in, unless the fence is closed (then false, nothing counted).
  bool enter();
  void leave();
  // Closes the fence (once, for good) and wakes the waiter when no callback is inside.
  void close();
  bool closed() const { return closed_.load(); }
  std::size_t active() const { return active_.load(); }
  // Waits until the fence is closed and empty, or the caller's own deadline passes (false).
  bool wait_until(core::Clock& clock, core::Clock::time_point deadline);
  // Number of wake-ups sent so far (a test can tell that nobody was woken yet).
  std::size_t wakeups() const { return wakeups_.load(); }
  // Closed and no callback inside: no further chunk can come from the capture.
  bool passable() const { return closed_.load() && active_.load() == 0; }
  // Stopped once the fence becomes passable, so a consumer can wait on it beside other sources.
  std::stop_token passed_token() const { return passed_.get_token(); }

 private:
  void wake();
  std::atomic<std::size_t> active_{0};
  std::atomic<bool> closed_{false};
  std::atomic<std::size_t> wakeups_{0};
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::stop_source passed_;
};

// Held by a callback while it works on one buffer; leaves the fence when dropped.
class CaptureCallbackGuard {
 public:
  explicit CaptureCallbackGuard(std::shared_ptr<StopFence> fence) : fence_(std::move(fence)) {}
  CaptureCallbackGuard(CaptureCallbackGuard&& o) noexcept : fence_(std::move(o.fence_)) {}
  CaptureCallbackGuard& operator=(CaptureCallbackGuard&&) = delete;
  ~CaptureCallbackGuard() {
    if (fence_) fence_->leave();
  }

 private:
  std::shared_ptr<StopFence> fence_;
};

}  // namespace tivro::audio::capture
