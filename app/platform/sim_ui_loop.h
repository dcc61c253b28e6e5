#pragma once
// An in-process UI loop: a queue drained by whichever thread calls run(). Tests can also run posted
// work step by step from the test thread with run_pending().

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/platform/ui_loop.h"

namespace tivro::platform {

class SimUiLoop final : public UiLoop {
 public:
  void run() override;
  void quit() override;
  [[nodiscard]] bool post(std::function<void()> work) override;
  bool is_ui_thread() const override;

  // Makes the calling thread the UI thread without a loop, for tests that drive it by hand.
  void adopt_current_thread();
  // Runs the work queued so far on the calling thread (which must be the UI thread); returns how many.
  std::size_t run_pending();
  // Simulates a stalled UI thread: posted work waits until resumed.
  void set_stalled(bool stalled);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quitting_ = false;
  bool stalled_ = false;
  std::atomic<std::thread::id> ui_thread_{};
};

}  // namespace tivro::platform
