#include "app/pasteboard/activation.h"

#include <gtest/gtest.h>

#include "app/platform/sim_desktop.h"
#include "tests/support/sim_pump.h"

namespace tivro::pasteboard::autopaste {
namespace {

using namespace std::chrono_literals;

class ActivationTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> sim = std::make_shared<core::SimClock>();
  testing::DeadlineClock clock{sim};
  platform::SimDesktop desktop{clock};
  Activation activation{desktop, desktop, clock};
  std::int32_t mail = desktop.launch({.bundle_id = "com.apple.mail", .name = "Mail"});
  std::int32_t notes = desktop.launch({.bundle_id = "com.apple.Notes", .name = "Notes"});
  bool forward(std::optional<std::int32_t> pid, std::optional<std::string> bundle) {
    return testing::run_on_sim_clock(clock, [&] { return activation.bring_app_forward(pid, bundle); });
  }
};

TEST_F(ActivationTest, BringForwardCases) {
  desktop.set_frontmost(mail);
  EXPECT_FALSE(forward(std::nullopt, std::nullopt));
  EXPECT_FALSE(forward(desktop.own_pid(), std::nullopt));
  EXPECT_EQ(desktop.activation_requests(desktop.own_pid()), 0);
  EXPECT_TRUE(forward(mail, std::nullopt));
  EXPECT_EQ(desktop.activation_requests(mail), 0);  // already in front
  EXPECT_TRUE(forward(0, "com.apple.Notes"));       // falls back to the bundle lookup
  EXPECT_EQ(desktop.frontmost_pid(), notes);
}

TEST_F(ActivationTest, SlowAndStuckTargets) {
  desktop.set_frontmost(mail);
  desktop.set_activation(notes, {.delay = 120ms});
  auto start = sim->now();
  EXPECT_TRUE(forward(notes, std::nullopt));
  EXPECT_EQ(sim->now() - start, 150ms);  // the third check
  desktop.set_frontmost(mail);
  desktop.set_activation(notes, {.becomes_frontmost = false});
  start = sim->now();
  EXPECT_FALSE(forward(notes, std::nullopt));
  EXPECT_EQ(sim->now() - start, 200ms);
  EXPECT_EQ(desktop.activation_requests(notes), 2);  // once per call, never twice
}

TEST_F(ActivationTest, FocusedRolesAndSecureField) {
  EXPECT_EQ(activation.read_focused_role(notes), "AXTextArea");
  EXPECT_FALSE(activation.focused_is_secure_text_field(notes));
  desktop.set_app_behaviour(notes, {.secure_field = true});
  EXPECT_TRUE(activation.focused_is_secure_text_field(notes));
  EXPECT_FALSE(activation.read_focused_role(desktop.own_pid()));  // no focused field
  EXPECT_TRUE(is_text_input_role("AXTextArea"));
  EXPECT_TRUE(is_text_input_role("axtextarea"));
  EXPECT_FALSE(is_text_input_role("AXStaticText"));
  auto second = desktop.launch({.bundle_id = "com.apple.mail", .name = "Mail 2"});
  EXPECT_EQ(activation.running_pid_for_bundle("com.apple.mail"), mail);
  EXPECT_NE(second, mail);
  EXPECT_FALSE(activation.running_pid_for_bundle(""));
}

}  // namespace
}  // namespace tivro::pasteboard::autopaste
