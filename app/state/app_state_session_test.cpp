#include <gtest/gtest.h>

#include <thread>

#include "app/state/app_state.h"
#include "core/sim_clock.h"

namespace tivro {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  AppState s{std::make_shared<core::SimClock>()};
};

TEST_F(SessionTest, IdsStartAtOneAndBeginClearsThePreviousFacts) {
  EXPECT_EQ(s.begin_recording_session(), 1u);
  s.set_recording_local_fallback(1, "offline");
  s.set_recording_cloud_asr_upload_expected(1, true);
  s.session.ask_bar_dictation_session->store(1);
  EXPECT_EQ(s.begin_recording_session(), 2u);
  EXPECT_EQ(s.session.recording_session_id->load(), 2u);
  EXPECT_EQ(s.recording_local_fallback_for_session(1), std::nullopt);
  EXPECT_EQ(s.recording_cloud_asr_upload_expected_for_session(1), std::nullopt);
  EXPECT_EQ(s.session.ask_bar_dictation_session->load(), 0u);
  EXPECT_TRUE(s.session.recording_session_guard.lock()->has_value());
}

TEST_F(SessionTest, BeginThroughAGuardOnlyWhileItsAccountSessionIsCurrent) {
  auto board = std::make_shared<core::records::RevocationBoard>();
  auto guard = accounts::session::SessionGuard::capture_on(board);
  auto id = guard.publish([&] { return s.begin_recording_session_in(guard); });
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, 1u);
  EXPECT_EQ(s.session.recording_session_guard.lock()->value().generation(), guard.generation());
  board->advance();  // account switch
  EXPECT_FALSE(guard.publish([&] { return s.begin_recording_session_in(guard); }).has_value());
  EXPECT_EQ(s.session.recording_session_id->load(), 1u) << "no session begun for a stale account";
}

TEST_F(SessionTest, UploadExpectationOnlyForTheCurrentSession) {
  s.begin_recording_session();
  s.begin_recording_session();
  s.set_recording_cloud_asr_upload_expected(1, true);
  EXPECT_EQ(s.recording_cloud_asr_upload_expected_for_session(1), std::nullopt);
  EXPECT_FALSE(s.session.dictation_attempts.lock()->contains(1))
      << "a stale setter must not touch the attempt";
  s.set_recording_cloud_asr_upload_expected(2, true);
  EXPECT_EQ(s.recording_cloud_asr_upload_expected_for_session(2), true);
  EXPECT_EQ(s.recording_cloud_asr_upload_expected_for_session(1), std::nullopt);
  EXPECT_TRUE(s.dictation_attempt(2)->cloud_started());
}

TEST_F(SessionTest, LocalFallbackOfAnOlderSessionNeverReachesTheCurrentOne) {
  s.begin_recording_session();
  s.begin_recording_session();
  // Late writer of session 1 with the slot empty: stored under its own id.
  s.set_recording_local_fallback(1, "late");
  EXPECT_EQ(s.recording_local_fallback_for_session(2), std::nullopt);
  EXPECT_EQ(s.recording_local_fallback_for_session(1), "late");
  // Session 2 records its own reason; late writes of session 1 neither replace nor clear it.
  s.set_recording_local_fallback(2, "network");
  s.set_recording_local_fallback(1, "late again");
  EXPECT_EQ(s.recording_local_fallback_for_session(2), "network");
  s.set_recording_local_fallback(1, std::nullopt);
  EXPECT_EQ(s.recording_local_fallback_for_session(2), "network");
  EXPECT_EQ(s.try_claim_recording_terminal(2)->local_fallback, "network");
  // The owner clears its own value.
  s.set_recording_local_fallback(2, std::nullopt);
  EXPECT_EQ(s.recording_local_fallback_for_session(2), std::nullopt);
}

TEST_F(SessionTest, ClearAndResetOnlyTouchTheirOwnSession) {
  s.begin_recording_session();
  s.begin_recording_session();
  s.set_recording_local_fallback(2, "x");
  s.set_recording_cloud_asr_upload_expected(2, false);
  EXPECT_FALSE(s.reset_recording_session_if_matches(1));
  EXPECT_EQ(s.session.recording_session_id->load(), 2u);
  EXPECT_EQ(s.recording_local_fallback_for_session(2), "x");
  EXPECT_EQ(s.recording_cloud_asr_upload_expected_for_session(2), false);
  EXPECT_TRUE(s.reset_recording_session_if_matches(2));
  EXPECT_EQ(s.session.recording_session_id->load(), 0u);
  EXPECT_EQ(s.recording_local_fallback_for_session(2), std::nullopt);

  auto id = s.begin_recording_session();
  s.session.ask_bar_dictation_session->store(id);
  struct RecordingWork : accounts::session::Work {};
  auto work = std::make_shared<RecordingWork>();
  std::weak_ptr<RecordingWork> watch = work;
  s.session.dictation_works.set_recording(std::move(work));
  s.clear_recording_session();
  EXPECT_EQ(s.session.recording_session_id->load(), 0u);
  EXPECT_EQ(s.session.ask_bar_dictation_session->load(), 0u);
  EXPECT_TRUE(watch.expired()) << "the session's recording work ends with it";
}

TEST_F(SessionTest, TerminalClaimIsWonOncePerCurrentSession) {
  auto id = s.begin_recording_session();
  s.set_recording_local_fallback(id, "reason");
  s.set_recording_cloud_asr_upload_expected(id, true);
  auto claim = s.try_claim_recording_terminal(id);
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(*claim, (TerminalClaim{"reason", id, true}));
  EXPECT_FALSE(s.try_claim_recording_terminal(id).has_value());
  EXPECT_FALSE(s.try_claim_recording_terminal(0).has_value());
  s.clear_recording_session();
  EXPECT_FALSE(s.try_claim_recording_terminal(id).has_value()) << "cleared session";
  // A new session overwrites the old claim.
  auto next = s.begin_recording_session();
  EXPECT_TRUE(s.try_claim_recording_terminal(next).has_value());
  EXPECT_EQ(s.session.recording_terminal_session->load(), next);
}

TEST_F(SessionTest, ConcurrentClaimsHaveOneWinner) {
  auto id = s.begin_recording_session();
  std::atomic<int> wins{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (s.try_claim_recording_terminal(id)) ++wins;
    });
  threads.clear();
  EXPECT_EQ(wins.load(), 1);
}

TEST_F(SessionTest, CancelBookkeeping) {
  // No session and no claimed session: the marker says "cancel without a session".
  EXPECT_TRUE(s.try_begin_cancel());
  EXPECT_EQ(s.session.session_cancel_marker->load(), kCancelWithoutSession);
  EXPECT_FALSE(s.session_cancel_blocks_rescue(kCancelWithoutSession));
  EXPECT_FALSE(s.try_begin_cancel()) << "another cancel runs";
  EXPECT_EQ(s.session.session_cancel_marker->load(), kCancelWithoutSession);
  s.session.session_cancel_marker->store(0);

  // Three cancels of sessions 5, 6, 7: only the last two are remembered.
  s.session.recording_session_counter->store(4);
  for (std::uint64_t expected : {5u, 6u, 7u}) {
    EXPECT_EQ(s.begin_recording_session(), expected);
    EXPECT_TRUE(s.try_begin_cancel());
    EXPECT_TRUE(s.dictation_attempt(expected)->cancelled());
    s.session.session_cancel_marker->store(0);
    s.clear_recording_session();
  }
  EXPECT_FALSE(s.session_was_cancelled(5));
  EXPECT_TRUE(s.session_was_cancelled(6));
  EXPECT_TRUE(s.session_was_cancelled(7));
  EXPECT_FALSE(s.session_was_cancelled(0));

  // A cancel after the stop cleared the session still finds the claimed session.
  auto id = s.begin_recording_session();
  ASSERT_TRUE(s.try_claim_recording_terminal(id));
  s.clear_recording_session();
  EXPECT_TRUE(s.try_begin_cancel());
  EXPECT_EQ(s.session.session_cancel_marker->load(), id);
  EXPECT_TRUE(s.session_cancel_blocks_rescue(id));
  EXPECT_FALSE(s.session_cancel_blocks_rescue(std::nullopt));
}

TEST_F(SessionTest, LanguageHintsAndPendingKind) {
  EXPECT_EQ(s.session_language_hint(), std::nullopt);
  EXPECT_TRUE(s.set_session_language_hint_if_missing({"de", "app"}));
  EXPECT_FALSE(s.set_session_language_hint_if_missing({"fr", "app"}));
  EXPECT_EQ(s.session_language_hint(), (SessionLanguageHint{"de", "app"}));
  s.set_session_language_hint(std::nullopt);
  EXPECT_EQ(s.session_language_hint(), std::nullopt);

  EXPECT_EQ(s.peek_pending_recording_kind(), std::nullopt);
  s.set_pending_recording_kind(RecordingKind::AgentRefine);
  EXPECT_EQ(s.peek_pending_recording_kind(), RecordingKind::AgentRefine);
  EXPECT_EQ(s.take_pending_recording_kind(), RecordingKind::AgentRefine);
  EXPECT_EQ(s.take_pending_recording_kind(), std::nullopt);
}

TEST_F(SessionTest, PerApplicationLanguageMapIsNormalisedAndBounded) {
  s.remember_app_language_prefill_hint("  ", "de");
  s.remember_app_language_prefill_hint("com.app", " \t");
  EXPECT_TRUE(s.session.app_language_prefill_hints.lock()->entries.empty());
  s.remember_app_language_prefill_hint("  Com.Mail ", " DE ");
  s.remember_app_language_prefill_hint("com.mail", "fr");
  EXPECT_EQ(s.app_language_prefill_hint("COM.MAIL"), "fr");
  EXPECT_EQ(s.app_language_prefill_hint(""), std::nullopt);
  for (int i = 0; i < 100; ++i) {
    auto key = "app" + std::to_string(i);
    s.remember_app_language_prefill_hint(key, "en");
    EXPECT_LE(s.session.app_language_prefill_hints.lock()->entries.size(), kAppLanguageHintLimit);
    // The entry just remembered is never the one that goes.
    EXPECT_EQ(s.app_language_prefill_hint(key), "en");
  }
  EXPECT_EQ(s.app_language_prefill_hint("app99"), "en");
  EXPECT_EQ(s.app_language_prefill_hint("com.mail"), std::nullopt) << "the oldest entry went first";
}

TEST_F(SessionTest, PoisonedCellsChangeNothingAndReadAsNone) {
  auto id = s.begin_recording_session();
  s.set_recording_local_fallback(id, "kept");
  s.session.recording_local_fallback.poison_for_tests();
  s.set_recording_local_fallback(id, "new");
  EXPECT_EQ(s.recording_local_fallback_for_session(id), std::nullopt);
  s.session.session_language_hint_cell.poison_for_tests();
  EXPECT_FALSE(s.set_session_language_hint_if_missing({"de", "x"}));
  EXPECT_EQ(s.session_language_hint(), std::nullopt);
}

}  // namespace
}  // namespace tivro
