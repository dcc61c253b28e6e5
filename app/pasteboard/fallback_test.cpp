#include "app/pasteboard/fallback.h"

#include <gtest/gtest.h>

#include "app/pasteboard/paste_run.h"
#include "app/platform/sim_desktop.h"
#include "tests/support/sim_pump.h"

namespace tivro::pasteboard {
namespace {

using namespace std::chrono_literals;
using macos_paste_observation::Observation;
using platform::ClipboardItem;

class FallbackTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> sim = std::make_shared<core::SimClock>();
  testing::DeadlineClock clock{sim};
  core::Runtime runtime{clock};
  platform::SimDesktop desktop{clock};
  PasteState state{std::shared_ptr<core::Clock>(&clock, [](core::Clock*) {})};
  PasteRun paste{{desktop, desktop, desktop, desktop}, state, runtime};

  template <class F>
  auto on_clock(F fn) {
    return testing::run_on_sim_clock(clock, std::move(fn), &runtime);
  }
};

TEST_F(FallbackTest, DirectInsertThatHangsReportsItsTimeLimit) {
  auto r = on_clock([&] {
    auto t0 = clock.now();
    auto out = accessibility_direct_insert(
        runtime,
        [&](const std::string&,
            std::optional<std::int32_t>) -> std::expected<edit_monitor::ReplaceOutcome, PasteError> {
          clock.sleep_for(5s);
          return edit_monitor::ReplaceOutcome{.applied = true};
        },
        "x", 7);
    auto at = clock.now() - t0;
    clock.sleep_for(5s);  // let the late insertion end while the clock still runs
    return std::pair{out, at};
  });
  ASSERT_FALSE(r.first);
  EXPECT_EQ(r.first.error(),
            (PasteError{PasteErrorKind::TimedOut, "Accessibility direct insert timed out after 1500ms"}));
  EXPECT_EQ(r.second, 1500ms);
}

TEST_F(FallbackTest, DirectInsertTaskFailureIsReported) {
  auto r = on_clock([&] {
    return accessibility_direct_insert(
        runtime,
        [](const std::string&, std::optional<std::int32_t>)
            -> std::expected<edit_monitor::ReplaceOutcome, PasteError> { throw std::runtime_error("boom"); },
        "x", 7);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (PasteError{PasteErrorKind::Task, "Accessibility direct insert task failed: boom"}));
}

TEST_F(FallbackTest, PreflightMarksOnlyTheObservationOfItsOwnProcess) {
  auto observation = Observation::prepare(41, "text");
  ASSERT_TRUE(observation);
  EXPECT_FALSE(Observation::prepare(42, "other"));  // one active observation at a time
  int manual_steps = 0;
  BlockCheck pass = [](const PasteSessionContext&) {
    return BlockDetection{focus_inspector::BlockDecision{}};
  };
  ManualAccessibilityStep manual = [&](const PasteSessionContext&) { ++manual_steps; };
  on_clock([&] {
    auto other =
        spawn_block_detection_preflight_task(runtime, pass, manual, {.bundle_id = "com.other", .pid = 42});
    (void)other.wait_until(clock, core::Clock::time_point::max());
    return 0;
  });
  EXPECT_FALSE(observation->block_check_passed());
  std::optional<core::Task<BlockDetection>> slot;
  auto result = on_clock([&] {
    slot = spawn_block_detection_preflight_task(runtime, pass, manual, {.bundle_id = "com.same", .pid = 41});
    return detect_auto_paste_block_with_preflight(slot, clock, pass, manual, {});
  });
  EXPECT_TRUE(result && !result->blocked);
  EXPECT_TRUE(observation->block_check_passed());
  EXPECT_FALSE(slot);
  EXPECT_EQ(manual_steps, 2);
  observation->settle();
}

TEST_F(FallbackTest, FailedPreflightCostsOneDirectCheckAndItsErrorStillBlocks) {
  int checks = 0;
  BlockCheck failing = [&](const PasteSessionContext&) -> BlockDetection {
    if (++checks == 1) throw std::runtime_error("preflight crashed");
    return core::fail(PasteErrorKind::Accessibility,
                      "AXUIElementCopyAttributeValue(AXFocusedUIElement) failed with status -25204");
  };
  std::optional<core::Task<BlockDetection>> slot;
  auto result = on_clock([&] {
    slot = spawn_block_detection_preflight_task(runtime, failing, {}, {.pid = 5});
    return detect_auto_paste_block_with_preflight(slot, clock, failing, {}, {.pid = 5});
  });
  EXPECT_EQ(checks, 2);
  ASSERT_FALSE(result);  // the caller treats this as a refusal, not as a go-ahead
  // An empty slot checks directly again.
  auto again =
      on_clock([&] { return detect_auto_paste_block_with_preflight(slot, clock, failing, {}, {.pid = 5}); });
  EXPECT_EQ(checks, 3);
  EXPECT_FALSE(again);
}

TEST_F(FallbackTest, InsertionProofRestoresOnlyWhenProven) {
  std::vector<ClipboardItem> user{ClipboardItem::text("the user's own copy")};
  for (bool seen : {true, false}) {
    desktop.user_copy(user);
    auto written = on_clock(
        [&] { return paste.dictation_clipboard().write_dictation_to_clipboard("dictated", {}, {}); });
    ASSERT_TRUE(written);
    auto observation = Observation::prepare(9, "dictated");
    ASSERT_TRUE(observation);
    observation->note_paste_keystroke(clock.now());
    observation->close_to_keystrokes();
    observation->note_paste_keystroke(clock.now());  // closed: not counted
    observation->arm(runtime, {});
    if (seen) observation->mark_insertion_seen();
    observation->settle();
    auto channel = std::make_shared<core::Channel<ProofMessage>>();
    channel->close();  // the run dropped its sender
    auto line = on_clock([&] {
      return await_insertion_proof(
          paste.dictation_clipboard(), clock,
          {std::nullopt, std::nullopt, clock.now(), observation, *written->restore_id, channel});
    });
    EXPECT_EQ(line, std::string("paste.insertion_proof proven=") + (seen ? "true" : "false") +
                        " sessionId= waitedMs=0 targetBundleId= verificationMode=");
    if (seen)
      EXPECT_EQ(desktop.items(), user);
    else
      EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "dictated");
    paste.dictation_clipboard().withdraw_pending_restore(*written->restore_id);
  }
}

TEST(ObservationProof, ADecisionOnceMadeStands) {
  Observation o(3, "x");
  EXPECT_FALSE(macos_paste_observation::Proof::confirm_if_proven(o));  // not armed
  EXPECT_FALSE(macos_paste_observation::Proof::reject_unless_proven(o));
  o.mark_insertion_seen();
  o.note_paste_keystroke({});
  EXPECT_FALSE(macos_paste_observation::Proof::confirm_if_proven(o));  // rejected for good
  EXPECT_TRUE(macos_paste_observation::occurrences_grew("Thanks", "ThanksThanks", "Thanks"));
  EXPECT_FALSE(macos_paste_observation::occurrences_grew("Thanks", "Thanks", "Thanks"));
}

}  // namespace
}  // namespace tivro::pasteboard
