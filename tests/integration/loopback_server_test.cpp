#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>

namespace {

TEST(LoopbackServer, ServesOnAFreeLoopbackPortUntilStopped) {
  tivro::testing::LoopbackServer first;
  tivro::testing::LoopbackServer second;
  first.server().Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  first.start();
  second.start();
  EXPECT_NE(first.port(), second.port());

  httplib::Client client(first.base_url());
  auto res = client.Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");

  first.stop();
  httplib::Client after(first.base_url());
  after.set_connection_timeout(1);
  EXPECT_FALSE(after.Get("/health"));
}

}  // namespace
