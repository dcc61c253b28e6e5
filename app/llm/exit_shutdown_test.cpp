#include "app/llm/exit_shutdown.h"

#include <gtest/gtest.h>

#include <future>

#include "core/sim_clock.h"

namespace tivro::llm {
namespace {

using namespace std::chrono_literals;

// The application state's cell: a holder that never lets go keeps the exit path waiting no longer
// than its limit, and the stop that runs later still finds the cell alive.
TEST(ExitShutdownOfTheStateCell, GivesUpAtTheLimitWhileTheFacadeIsHeld) {
  core::SimClock clock;
  core::Runtime runtime(clock);
  LockCell<std::shared_ptr<SidecarLlmOrchestrator>> cell;
  EXPECT_TRUE(shutdown_local_models_for_exit(cell, runtime, 7s)) << "an empty cell has nothing to stop";

  std::future<bool> result;
  {
    auto held = cell.lock();
    result =
        std::async(std::launch::async, [&] { return shutdown_local_models_for_exit(cell, runtime, 7s); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(6999ms);
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_FALSE(result.get());
  }
  // The task still held a handle on the cell and finishes once the holder let go.
  runtime.shutdown();
  EXPECT_TRUE(cell.try_lock().has_value());
}

}  // namespace
}  // namespace tivro::llm
