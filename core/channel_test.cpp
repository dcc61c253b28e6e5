#include "core/channel.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/sim_clock.h"

namespace tivro::core {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManyProducersDeliverEveryValueOnce) {
  Channel<int> ch;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 1000; ++i) ch.send(p * 1000 + i);
    });
  }
  for (auto& t : producers) t.join();
  ch.close();
  std::vector<bool> seen(4000, false);
  while (auto v = ch.recv()) {
    ASSERT_FALSE(seen[*v]);
    seen[*v] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 4000);
}

TEST(Channel, ClosedChannelDrainsThenReportsClosed) {
  SimClock clock;
  Channel<std::string> ch;
  ASSERT_TRUE(ch.send("a"));
  ch.close();
  EXPECT_FALSE(ch.send("b"));
  EXPECT_EQ(ch.recv_for(clock, 1s).value(), "a");
  EXPECT_EQ(ch.recv_for(clock, 1s).error(), RecvError::Closed);
  EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(Channel, CloseWakesABlockedReceiver) {
  Channel<int> ch;
  auto r = std::async(std::launch::async, [&] { return ch.recv(); });
  EXPECT_EQ(r.wait_for(20ms), std::future_status::timeout);
  ch.close();
  EXPECT_EQ(r.get(), std::nullopt);
}

TEST(Channel, ReceiveTimesOutOnTheClock) {
  SimClock clock;
  Channel<int> ch;
  auto r = std::async(std::launch::async, [&] { return ch.recv_for(clock, 3s); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(3s);
  EXPECT_EQ(r.get().error(), RecvError::TimedOut);
  ch.send(7);  // a later value is still there for the next receiver
  EXPECT_EQ(ch.try_recv(), 7);
}

TEST(BoundedChannel, SenderWaitsForRoomAndValuesKeepTheirOrder) {
  BoundedChannel<int> ch(2);
  ASSERT_TRUE(ch.send(1));
  ASSERT_TRUE(ch.send(2));
  auto third = std::async(std::launch::async, [&] { return ch.send(3); });
  EXPECT_EQ(third.wait_for(20ms), std::future_status::timeout);  // full: the sender waits
  EXPECT_EQ(ch.recv(), 1);
  EXPECT_TRUE(third.get());
  EXPECT_EQ(ch.size(), 2u);
  ch.close();
  EXPECT_EQ(ch.recv(), 2);
  EXPECT_EQ(ch.recv(), 3);
  EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(BoundedChannel, TimedSendEndsAtTheDeadlineOrAStop) {
  SimClock clock;
  BoundedChannel<int> ch(1);
  ASSERT_TRUE(ch.send_until(clock, clock.now(), 1));
  auto timed = std::async(std::launch::async, [&] { return ch.send_until(clock, clock.now() + 5s, 2); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(5s);
  EXPECT_EQ(timed.get().error(), SendError::TimedOut);

  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] {
    return ch.send_until(clock, Clock::time_point::max(), 3, stop.get_token());
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  stop.request_stop();
  EXPECT_EQ(stopped.get().error(), SendError::Stopped);
  EXPECT_EQ(ch.try_recv(), 1);
  EXPECT_EQ(ch.try_recv(), std::nullopt);
}

TEST(BoundedChannel, WhenNobodyReceivesSendsFailAtOnceAndQueuedValuesGo) {
  SimClock clock;
  BoundedChannel<std::string> ch(1);
  ASSERT_TRUE(ch.send("queued"));
  auto blocked = std::async(std::launch::async, [&] { return ch.send("waiting"); });
  EXPECT_EQ(blocked.wait_for(20ms), std::future_status::timeout);
  ch.stop_receiving();
  EXPECT_FALSE(blocked.get());
  EXPECT_TRUE(ch.receiving_stopped());
  EXPECT_EQ(ch.size(), 0u);
  EXPECT_FALSE(ch.send("late"));
  EXPECT_EQ(ch.send_until(clock, Clock::time_point::max(), "late").error(), SendError::Closed);
}

}  // namespace
}  // namespace tivro::core
