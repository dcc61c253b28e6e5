#include "app/llm/background_slot.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/sim_clock.h"

namespace tivro::llm {
namespace {

using namespace std::chrono_literals;

class GateTest : public ::testing::Test {
 protected:
  core::SimClock clock;
  BackgroundLlmGate gate{clock};
};

TEST_F(GateTest, NewGateSettlesThenClears) {
  EXPECT_EQ(gate.blocked_reason(), "settle");
  clock.advance(1499ms);
  EXPECT_EQ(gate.blocked_reason(), "settle");
  clock.advance(1ms);
  EXPECT_TRUE(gate.is_clear());
}

TEST_F(GateTest, OverlappingForegroundGuardsSettleFromTheLaterEnd) {
  clock.advance(2s);
  auto e0 = gate.epoch();
  auto a = gate.foreground();
  auto b = gate.foreground();
  EXPECT_EQ(gate.epoch(), e0 + 2);
  EXPECT_EQ(gate.blocked_reason(), "foreground");
  a.release();
  clock.advance(5s);
  EXPECT_EQ(gate.blocked_reason(), "foreground");
  b.release();
  clock.advance(1400ms);
  EXPECT_EQ(gate.blocked_reason(), "settle");
  clock.advance(100ms);
  EXPECT_TRUE(gate.is_clear());
}

TEST_F(GateTest, WithoutProbeARecordingPauseLastsUntilResumedThenSettles) {
  clock.advance(2s);
  auto e0 = gate.epoch();
  gate.preempt_for_recording();
  gate.preempt_for_recording();
  EXPECT_EQ(gate.epoch(), e0 + 2);
  clock.advance(60s);
  EXPECT_EQ(gate.blocked_reason(), "recording");
  gate.resume_after_recording();
  EXPECT_EQ(gate.blocked_reason(), "settle");
  clock.advance(3s);
  EXPECT_TRUE(gate.is_clear());
}

TEST_F(GateTest, AProbeSayingNoRecordingLiftsThePauseAfterTenSeconds) {
  clock.advance(2s);
  bool recording = true;
  gate.set_recording_probe([&] { return recording; });
  gate.preempt_for_recording();
  EXPECT_EQ(gate.blocked_reason(), "recording");
  recording = false;
  clock.advance(9999ms);
  EXPECT_EQ(gate.blocked_reason(), "recording");
  clock.advance(1ms);
  EXPECT_EQ(gate.blocked_reason(), "settle");
  clock.advance(3s);
  EXPECT_TRUE(gate.is_clear());
}

TEST_F(GateTest, APreemptionWakesAWaiterAndTheSlotIsExclusive) {
  auto captured = gate.epoch();
  bool moved = false;
  std::thread waiter([&] { moved = gate.wait_for_preemption(captured, clock.now() + 60s); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  auto guard = gate.foreground();
  waiter.join();
  EXPECT_TRUE(moved);

  std::atomic<bool> cancel{false};
  ASSERT_TRUE(gate.acquire_slot(cancel));
  std::atomic<bool> second_got{false};
  std::thread second([&] { second_got = gate.acquire_slot(cancel); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  cancel = true;
  clock.advance(20ms);
  second.join();
  EXPECT_FALSE(second_got);
  gate.release_slot();
  cancel = false;
  EXPECT_TRUE(gate.acquire_slot(cancel));
}

}  // namespace
}  // namespace tivro::llm
