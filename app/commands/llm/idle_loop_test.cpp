#include "app/commands/llm/idle_loop.h"

#include <gtest/gtest.h>

#include "app/llm/exit_shutdown.h"
#include "core/sim_clock.h"
#include "tests/support/temp_dir.h"

namespace tivro::commands::llm {
namespace {

using namespace std::chrono_literals;

TEST(IdleLoop, TicksAtTheKeepAliveIntervalUntilDestroyed) {
  core::SimClock clock;
  core::Runtime runtime(clock);
  testing::TempDir dir;
  tivro::llm::BackgroundLlmGate gate(clock);
  tivro::llm::OrchestratorDeps deps;
  deps.clock = &clock;
  deps.gate = &gate;
  deps.runtime = &runtime;
  deps.vm_stats = [] { return std::nullopt; };
  tivro::llm::FacadeSlot slot;
  slot.lock().store(std::make_unique<tivro::llm::SidecarLlmOrchestrator>(dir / "models", deps));
  // An empty task run to its end lets the loop's work queued before it finish; it cannot fail.
  auto drain = [&] { static_cast<void>(runtime.spawn([] {}).wait()); };
  auto wait_ticks = [&](LocalLlmIdleLoop& loop, std::size_t n) {
    for (int i = 0; i < 10000 && loop.ticks() < n; ++i) drain();
    return loop.ticks();
  };
  {
    LocalLlmIdleLoop loop(slot, runtime);
    clock.advance(29s);
    EXPECT_EQ(loop.ticks(), 0u);
    clock.advance(1s);  // 60 s keep-alive: every 30 s
    EXPECT_EQ(wait_ticks(loop, 1), 1u);
    for (int i = 0; i < 10000 && clock.pending_timers() == 0; ++i) drain();
    clock.advance(30s);
    EXPECT_EQ(wait_ticks(loop, 2), 2u);
  }
  EXPECT_EQ(clock.pending_timers(), 0u);
  EXPECT_TRUE(tivro::llm::shutdown_local_models_for_exit(slot, runtime, 1s));
  tivro::llm::FacadeSlot empty;
  EXPECT_TRUE(tivro::llm::shutdown_local_models_for_exit(empty, runtime, 1s));
}

}  // namespace
}  // namespace tivro::commands::llm
