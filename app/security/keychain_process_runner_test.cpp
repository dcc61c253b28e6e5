#include "app/security/keychain_process_runner.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/sim_clock.h"
#include "tests/support/advance_clock.h"

namespace tivro::security::keychain {
namespace {

// The helper is stood in for by a shell script that sees the helper's arguments as $1..$4.
ProcessRunnerOptions script(const std::string& body, core::Clock& clock) {
  return {
      "/bin/sh", {"-c", body, "helper"}, &clock, std::chrono::milliseconds(200), std::chrono::seconds(125)};
}

TEST(ProcessHelperRunnerTest, ExitStatusAndArguments) {
  // Real time here: the child needs real time to run, and each poll is at most 200 ms.
  core::Clock& clock = core::system_clock();
  ProcessHelperRunner ok(script(
      R"(test "$1 $2 $3 $4" = "--tivro-keychain-helper migrate com.tivro.history history_encryption" && exit 0; exit 9)",
      clock));
  EXPECT_EQ(ok.run(HelperOp::Get, {"com.tivro.history", "history_encryption"}, {}).exit_status, 0);
  ProcessHelperRunner missing(script("exit 3", clock));
  auto gone = missing.run(HelperOp::Delete, {"com.tivro.history", "x"}, {});
  EXPECT_EQ(gone.exit_status, 3) << gone.failure;
}

TEST(ProcessHelperRunnerTest, HelperThatHangsIsKilledAtTheLimit) {
  core::SimClock clock;
  ProcessHelperRunner hangs(script("exec sleep 600", clock));
  tivro::testing::AdvancingClock ticker(clock, {.step = std::chrono::seconds(5)});
  auto run = hangs.run(HelperOp::Get, {"com.tivro.history", "a"}, {});
  EXPECT_FALSE(run.exit_status);
  EXPECT_EQ(run.failure, "no answer before timeout");
  EXPECT_GE(clock.now().time_since_epoch(), std::chrono::seconds(125));
}

}  // namespace
}  // namespace tivro::security::keychain
