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

}  // namespace
}  // namespace tivro::core
