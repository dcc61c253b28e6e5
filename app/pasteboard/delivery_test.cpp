#include "app/pasteboard/delivery.h"

#include <gtest/gtest.h>

#include "tests/support/sim_pump.h"

namespace tivro::pasteboard {
namespace {

using namespace std::chrono_literals;
using D = MacosPasteDelivery;
using F = FocusedBeforeStatus;

TEST(DeliveryPlan, Table) {
  PasteTarget chrome{"Google Chrome", "com.google.Chrome"};
  PasteTarget notes{"Notes", "com.apple.Notes"};
  PasteTarget claude{"Claude", "com.anthropic.claudefordesktop"};
  EXPECT_EQ(plan_macos_paste_delivery(chrome, true, true, F::Captured), D::MenuPaste);
  EXPECT_EQ(plan_macos_paste_delivery(chrome, true, true, F::NoCapture), D::MenuPaste);
  EXPECT_EQ(plan_macos_paste_delivery(notes, true, true, F::CaptureFailed), D::MenuPaste);
  EXPECT_EQ(plan_macos_paste_delivery(notes, true, true, F::Captured), D::VerifiedKeystroke);
  EXPECT_EQ(plan_macos_paste_delivery(claude, true, true, F::Captured), D::MenuPaste);  // unreliable table
  EXPECT_EQ(plan_macos_paste_delivery(notes, true, true, F::NoCapture), D::UnverifiedKeystroke);
  EXPECT_EQ(plan_macos_paste_delivery(notes, true, false, F::NoCapture), D::UnverifiedKeystroke);
  EXPECT_EQ(plan_macos_paste_delivery(notes, true, false, F::Captured), D::VerifiedKeystroke);
  EXPECT_EQ(plan_macos_paste_delivery(chrome, false, false, F::Captured), D::UnverifiedKeystroke);
  EXPECT_EQ(plan_macos_paste_delivery(notes, false, false, F::CaptureFailed), D::UnverifiedKeystroke);

  EXPECT_TRUE(plan_autopaste_attempts(notes, 5, 5));
  EXPECT_FALSE(plan_autopaste_attempts(notes, 5, 6));
  EXPECT_FALSE(plan_autopaste_attempts(notes, std::nullopt, 5));
  EXPECT_FALSE(plan_autopaste_attempts(chrome, 5, 5));
}

struct Recorder {
  core::Clock& clock;
  core::Clock::time_point start = clock.now();
  std::vector<std::string> sent;
  int fail_remaining = 1000;
  bool hid_succeeds = false;
  std::expected<void, PasteError> outcome(std::string what) {
    sent.push_back(
        what + "@" +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count()));
    if (what == "hid" && hid_succeeds) return {};
    if (fail_remaining-- > 0)
      return core::fail(PasteErrorKind::KeyEvent, "Failed to create event source (" + what + ")");
    return {};
  }
  PasteSequences sequences() {
    return {[this](std::int32_t) { return outcome("fast"); },
            [this](std::int32_t) { return outcome("robust"); },
            [this](std::int32_t) { return outcome("hid"); }, [this] { return outcome("global"); }};
  }
};

class AttemptLoop : public ::testing::Test {
 protected:
  testing::DeadlineClock clock{std::make_shared<core::SimClock>()};
  std::expected<void, PasteError> run(Recorder& r, std::optional<std::int32_t> pid, PasteSettings s,
                                      bool fast) {
    auto seq = r.sequences();
    return testing::run_on_sim_clock(clock,
                                     [&] { return run_autopaste_with_retries(pid, s, fast, seq, clock); });
  }
};

TEST_F(AttemptLoop, ZeroRetriesSendsNothingAfterDelay) {
  Recorder r{clock};
  auto start = clock.now();
  auto out = run(r, 5, {.paste_delay_ms = 40, .retry_count = 0}, true);
  EXPECT_EQ(out.error().message, "Auto-paste failed after retries, text in clipboard");
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(clock.now() - start, 40ms);
}

TEST_F(AttemptLoop, SingleFastFailureEndsLoop) {
  Recorder r{clock};
  auto out = run(r, 5, {.retry_count = 1}, true);
  EXPECT_EQ(out.error().message,
            "Auto-paste failed, text in clipboard: Failed to create event source (fast)");
  EXPECT_EQ(r.sent, (std::vector<std::string>{"fast@0"}));
}

TEST_F(AttemptLoop, ThreeFailingAttemptsWithFastFirst) {
  Recorder r{clock};
  auto out = run(r, 5, {.retry_count = 3, .retry_delay_ms = 100}, true);
  EXPECT_EQ(out.error().message,
            "Auto-paste failed, text in clipboard: Failed to create event source (robust)");
  EXPECT_EQ(r.sent, (std::vector<std::string>{"fast@0", "robust@0", "hid@100", "robust@100"}));
}

TEST_F(AttemptLoop, SuccessfulHidSendEndsTheLoopWithoutASecondPaste) {
  Recorder r{clock};
  r.hid_succeeds = true;
  auto out = run(r, 5, {.retry_count = 3, .retry_delay_ms = 100}, false);
  EXPECT_TRUE(out);
  EXPECT_EQ(r.sent, (std::vector<std::string>{"robust@0", "hid@100"}));
}

TEST_F(AttemptLoop, UnknownTargetUsesGlobalSequenceWithoutHidSend) {
  Recorder r{clock};
  r.fail_remaining = 2;
  auto out = run(r, std::nullopt, {.retry_count = 3, .retry_delay_ms = 50}, true);
  EXPECT_TRUE(out);
  EXPECT_EQ(r.sent, (std::vector<std::string>{"global@0", "global@50", "global@100"}));
}

TEST(Circuits, OpenExpireAndAbsentPid) {
  auto clock = std::make_shared<core::SimClock>();
  PasteTargetCircuits circuits(clock);
  EXPECT_FALSE(circuits.is_open(std::nullopt));
  EXPECT_FALSE(circuits.is_open(7));
  EXPECT_TRUE(circuits.open(7));
  EXPECT_FALSE(circuits.open(7));  // already open: not renewed
  clock->advance(299s);
  EXPECT_TRUE(circuits.is_open(7));
  clock->advance(1s);
  EXPECT_FALSE(circuits.is_open(7));
  EXPECT_FALSE(circuits.is_open(7));
  EXPECT_TRUE(circuits.open(7));
}

}  // namespace
}  // namespace tivro::pasteboard
