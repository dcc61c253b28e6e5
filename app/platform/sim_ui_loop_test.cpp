#include "app/platform/sim_ui_loop.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace tivro::platform {
namespace {

TEST(SimUiLoop, RunsPostedWorkInOrderOnTheLoopThreadUntilQuit) {
  SimUiLoop loop;
  std::vector<int> order;
  std::promise<bool> on_ui;
  ASSERT_TRUE(loop.post([&] { order.push_back(1); }));
  ASSERT_TRUE(loop.post([&] { throw std::runtime_error("one bad item does not stop the loop"); }));
  ASSERT_TRUE(loop.post([&] {
    order.push_back(2);
    on_ui.set_value(loop.is_ui_thread());
  }));
  ASSERT_TRUE(loop.post([&] { loop.quit(); }));
  std::thread ui([&] { loop.run(); });
  ui.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(on_ui.get_future().get());
  EXPECT_FALSE(loop.is_ui_thread());
  EXPECT_FALSE(loop.post([] {}));
}

TEST(SimUiLoop, StalledLoopHoldsWorkUntilResumed) {
  SimUiLoop loop;
  loop.adopt_current_thread();
  int ran = 0;
  loop.set_stalled(true);
  ASSERT_TRUE(loop.post([&] { ++ran; }));
  EXPECT_EQ(loop.run_pending(), 0u);
  loop.set_stalled(false);
  EXPECT_EQ(loop.run_pending(), 1u);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tivro::platform
