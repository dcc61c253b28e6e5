#pragma once
// The UI thread's event loop: the thread that runs it is the UI thread, and posting to it is the one
// way other threads get work done there.

#include <functional>
#include <thread>

namespace tivro::platform {

class UiLoop {
 public:
  virtual ~UiLoop() = default;

  // Runs the loop on the calling thread, which becomes the UI thread, until quit().
  virtual void run() = 0;
  // Makes run() return after the work already posted; safe from any thread.
  virtual void quit() = 0;
  // Queues work to run on the UI thread in posting order; returns false once the loop has quit.
  [[nodiscard]] virtual bool post(std::function<void()> work) = 0;
  virtual bool is_ui_thread() const = 0;
};

}  // namespace tivro::platform
