#include "app/pasteboard/paste_notice.h"

#include <gtest/gtest.h>

#include "tests/support/sim_pump.h"

namespace tivro::pasteboard::paste_notice {
namespace {

using namespace std::chrono_literals;

class PasteNoticeTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> sim = std::make_shared<core::SimClock>();
  pasteboard::testing::DeadlineClock clock{sim};
  core::Runtime runtime{clock};
  std::string clipboard = "held text";
  std::uint64_t newest = 10;
  std::mutex events_mutex;
  std::vector<AutoPasteBlockedPayload> events;
  std::unique_ptr<PasteNotices> notices;

  void SetUp() override {
    NoticeSurface surface;
    surface.emit = [this](const AutoPasteBlockedPayload& p) -> std::expected<void, PasteError> {
      std::lock_guard lock(events_mutex);
      events.push_back(p);
      return {};
    };
    notices = std::make_unique<PasteNotices>(
        NoticeDeps{runtime, surface, [this] { return newest; },
                   [this](const std::string& t) { return t == clipboard; }, 77});
    notices->overlay_ready();
  }
  void TearDown() override {
    pasteboard::testing::run_on_sim_clock(
        clock,
        [&] {
          notices.reset();
          return 0;
        },
        &runtime);
  }

  void announce(std::uint64_t attempt, BlockReason reason, std::optional<std::int32_t> pid = 5,
                std::string bundle = "com.apple.TextEdit") {
    pasteboard::testing::run_on_sim_clock(
        clock,
        [&] {
          notices->announce(attempt, BlockContext{"TextEdit", bundle, reason}, "held text", pid);
          notices->wait_for_notice_tasks();
          return 0;
        },
        &runtime);
  }
  void pass(core::Clock::duration d) {
    pasteboard::testing::run_on_sim_clock(
        clock, [&] { return clock.sleep_for(d); }, &runtime);
  }
  std::size_t event_count() {
    std::lock_guard lock(events_mutex);
    return events.size();
  }
};

TEST_F(PasteNoticeTest, OnlyAnUnsafeTargetCardWhoseTextIsStillCopiedOffersPasteNow) {
  struct Case {
    BlockReason reason;
    std::string clipboard;
    bool retry;
  };
  std::uint64_t attempt = 0;
  for (const auto& c : std::vector<Case>{{BlockReason::SecureField, "held text", false},
                                         {BlockReason::BlockedApp, "held text", false},
                                         {BlockReason::ManualRequired, "held text", false},
                                         {BlockReason::UnsafeTarget, "something newer", false},
                                         {BlockReason::UnsafeTarget, "held text", true}}) {
    clipboard = c.clipboard;
    announce(++attempt, c.reason);
    ASSERT_EQ(event_count(), attempt);
    auto payload = events.back();
    EXPECT_EQ(payload.retry_id.has_value(), c.retry) << block_reason_name(c.reason);
    EXPECT_EQ(payload.text_copied, c.clipboard == "held text");
    auto card = notices->current();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->held_text.has_value(), c.retry);
    EXPECT_EQ(notices->take(card->retry_id).has_value(), c.retry);
  }
  // A retry id is used once.
  EXPECT_FALSE(notices->take(events.back().retry_id.value()));
}

TEST_F(PasteNoticeTest, ThisProgramAsTargetGetsNoCard) {
  announce(1, BlockReason::UnsafeTarget, 5, "com.tivro.desktop");
  announce(2, BlockReason::UnsafeTarget, 77, "com.other.app");
  EXPECT_EQ(event_count(), 0u);
  EXPECT_FALSE(notices->current());
  EXPECT_EQ(notices->retired_mark(), 0u);
}

TEST_F(PasteNoticeTest, LifetimeRestartsOnReannounceAndEndsSixtySecondsAfterTheLast) {
  announce(3, BlockReason::UnsafeTarget);
  auto id = notices->current()->retry_id;
  pass(50s);
  announce(3, BlockReason::UnsafeTarget);  // the same paste again
  EXPECT_EQ(event_count(), 1u);
  pass(50s);
  ASSERT_TRUE(notices->current());  // 100 s after the first, 50 s after the second announcement
  pass(11s);
  EXPECT_FALSE(notices->take(id));
  EXPECT_EQ(notices->retired_mark(), 3u);
  announce(3, BlockReason::UnsafeTarget);  // a retired attempt never comes back
  EXPECT_EQ(event_count(), 1u);
}

TEST_F(PasteNoticeTest, AnOlderAttemptShowsNothingAndIsRetired) {
  announce(6, BlockReason::SecureField);
  announce(5, BlockReason::SecureField);
  EXPECT_EQ(event_count(), 1u);
  EXPECT_EQ(notices->current()->attempt, 6u);
  EXPECT_EQ(notices->retired_mark(), 5u);
  announce(7, BlockReason::SecureField);  // a newer one replaces the card
  EXPECT_EQ(event_count(), 2u);
  EXPECT_EQ(notices->retired_mark(), 6u);
}

TEST_F(PasteNoticeTest, DismissRetiresOnlyRealAttempts) {
  notices->discard(0);
  notices->discard(11);  // above the newest paste id
  EXPECT_EQ(notices->retired_mark(), 0u);
  notices->discard(4);  // no card yet: its notice, still on its way, shows nothing
  announce(4, BlockReason::SecureField);
  EXPECT_EQ(event_count(), 0u);
  announce(8, BlockReason::SecureField);
  notices->discard(8);
  EXPECT_FALSE(notices->current());
}

TEST_F(PasteNoticeTest, BeforeTheOverlayIsReadyOnlyTheLatestCardWaits) {
  std::vector<AutoPasteBlockedPayload> shown;
  NoticeSurface surface;
  surface.emit = [&](const AutoPasteBlockedPayload& p) -> std::expected<void, PasteError> {
    shown.push_back(p);
    return {};
  };
  pasteboard::testing::run_on_sim_clock(
      clock,
      [&] {
        notices.reset();
        return 0;
      },
      &runtime);
  notices = std::make_unique<PasteNotices>(NoticeDeps{runtime, surface, [] { return 10u; }, {}, 77});
  announce(1, BlockReason::SecureField);
  announce(2, BlockReason::BlockedApp);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(notices->pending_alert()->attempt, 2u);
  notices->overlay_ready();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].attempt, 2u);
  EXPECT_FALSE(notices->pending_alert());
}

TEST(PasteNoticePredicates, TargetKnown) {
  EXPECT_TRUE(paste_result_target_known(true, 4, " Mail "));
  EXPECT_FALSE(paste_result_target_known(true, 4, " UNKNOWN "));
  EXPECT_FALSE(paste_result_target_known(true, 0, "Mail"));
  EXPECT_FALSE(paste_result_target_known(false, 4, "Mail"));
  EXPECT_FALSE(paste_result_target_known(true, 4, "  "));
}

}  // namespace
}  // namespace tivro::pasteboard::paste_notice
