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
  auto cell =
      std::make_unique<LockCell<std::shared_ptr<SidecarLlmOrchestrator>>>(CellName("llm_orchestrator"));
  EXPECT_TRUE(shutdown_local_models_for_exit(*cell, clock, 7s)) << "an empty cell has nothing to stop";

  auto held = std::make_optional(cell->lock());
  auto result =
      std::async(std::launch::async, [&] { return shutdown_local_models_for_exit(*cell, clock, 7s); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(6999ms);
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
  clock.advance(1ms);
  EXPECT_FALSE(result.get());

  // The stop thread keeps its own handle: the caller's cell may go before the holder lets go.
  cell.reset();
  held.reset();
}

}  // namespace
}  // namespace tivro::llm
