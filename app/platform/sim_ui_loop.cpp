#include "app/platform/sim_ui_loop.h"

#include "core/log.h"

namespace tivro::platform {
namespace {
void run_guarded(std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    core::log::get("tivro::platform::ui_loop")->error("UI work failed: {}", e.what());
  } catch (...) {
    core::log::get("tivro::platform::ui_loop")->error("UI work failed");
  }
}
}  // namespace

void SimUiLoop::run() {
  ui_thread_ = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return quitting_ || (!queue_.empty() && !stalled_); });
    if (!queue_.empty() && !stalled_) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(work);
      lock.lock();
      continue;
    }
    if (quitting_) break;
  }
}

void SimUiLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  cv_.notify_all();
}

bool SimUiLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return false;
    queue_.push_back(std::move(work));
  }
  cv_.notify_all();
  return true;
}

bool SimUiLoop::is_ui_thread() const {
  return ui_thread_.load() == std::this_thread::get_id();
}

void SimUiLoop::adopt_current_thread() {
  ui_thread_ = std::this_thread::get_id();
}

std::size_t SimUiLoop::run_pending() {
  std::size_t n = 0;
  std::unique_lock lock(mutex_);
  while (!queue_.empty() && !stalled_) {
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(work);
    ++n;
    lock.lock();
  }
  return n;
}

void SimUiLoop::set_stalled(bool stalled) {
  {
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
  }
  cv_.notify_all();
}

}  // namespace tivro::platform
