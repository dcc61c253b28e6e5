#pragma once
// The task and cancellation of a background job held in the application state.

#include <functional>
#include <memory>
#include <stop_token>

#include "core/clock.h"

namespace tivro {

struct TaskHandle {
  std::shared_ptr<std::stop_source> stop;
  // Waits up to a limit on the given clock for the work to finish; true when it did. Empty when the
  // work gives no way to wait.
  std::function<bool(core::Clock&, core::Clock::duration)> wait_for;
};

}  // namespace tivro
