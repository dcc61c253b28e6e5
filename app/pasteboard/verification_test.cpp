#include "app/pasteboard/verification.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/pasteboard/reliability.h"
#include "tests/support/sim_pump.h"

namespace tivro::pasteboard {
namespace {

using namespace std::chrono_literals;

TEST(VerificationText, Normalisation) {
  EXPECT_EQ(normalize_for_verification_match("  a\u00A0\u200B b\n\tc\uFEFF  "), "a b c");
  EXPECT_EQ(normalize_for_verification_match("x\u200By"), "xy");
  EXPECT_EQ(normalize_for_verification_match("A"), "A");  // no case folding
}

TEST(VerificationText, StrongMatch) {
  EXPECT_FALSE(strong_expected_text_match_normalized("anything", ""));
  EXPECT_TRUE(strong_expected_text_match_normalized("Dear Ann, see you soon. Bye", "see you soon."));
  std::string expected = "The quick brown fox jumps over the lazy dog and runs far away today";
  std::string garbled = expected;
  garbled.replace(28, 12, "XXXXXXXXXXXX");
  EXPECT_TRUE(strong_expected_text_match_normalized("pre " + garbled + " post", expected));
  EXPECT_FALSE(strong_expected_text_match_normalized("abcdefghijklmnopqrstuvwX", "abcdefghijklmnopqrstuvwx"));
  EXPECT_TRUE(
      strong_expected_text_match_normalized(normalize_for_verification_match("hello world"),
                                            normalize_for_verification_match("hello\u00A0\u200Bworld")));
}

TEST(VerificationText, PlausibleGrowth) {
  EXPECT_FALSE(plausible_insertion_growth("abc", "abcd", "0123456789"));  // 1 < minimum 4
  EXPECT_TRUE(plausible_insertion_growth("0123456789", "01234567890123456789", "zzzzzzzzzz"));
  EXPECT_FALSE(plausible_insertion_growth("", std::string(40, 'a'), "zzzzzzzzzz"));  // 40 > max(30, 34)
  EXPECT_TRUE(plausible_insertion_growth("", std::string(34, 'a'), "zzzzzzzzzz"));
  EXPECT_FALSE(plausible_insertion_growth("", "abc", ""));
}

// A focused field whose readings the test scripts: each read pops the next value (the last repeats);
// nullopt entries are failed reads.
struct ScriptedField {
  core::Clock& clock;
  std::deque<std::optional<std::string>> values;
  std::vector<std::chrono::milliseconds> read_times;
  core::Clock::time_point start = clock.now();
  SnapshotReader reader() {
    return [this]() -> std::optional<FocusedControlSnapshot> {
      read_times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start));
      auto v = values.front();
      if (values.size() > 1) values.pop_front();
      if (!v) return std::nullopt;
      return FocusedControlSnapshot{.value = *v};
    };
  }
};

class VerifyTest : public ::testing::Test {
 protected:
  testing::DeadlineClock clock{std::make_shared<core::SimClock>()};
  VerifyOutcome verify(ScriptedField& field, const std::string& expected, std::optional<std::string> before,
                       bool allow_missing = false) {
    std::optional<FocusedControlSnapshot> b;
    if (before) b = FocusedControlSnapshot{.value = *before};
    auto reader = field.reader();
    return testing::run_on_sim_clock(clock, [&] {
      return verify_paste_landed(expected, b ? &*b : nullptr, allow_missing, reader, clock);
    });
  }
  static std::vector<std::chrono::milliseconds> ms(std::initializer_list<int> v) {
    std::vector<std::chrono::milliseconds> out;
    for (int x : v) out.emplace_back(x);
    return out;
  }
};

TEST_F(VerifyTest, EarlyPositiveAfterOneRead) {
  ScriptedField field{clock, {"Dear Ann, thanks"}};
  auto r = verify(field, "thanks", "Dear Ann, ");
  EXPECT_EQ(r.verified, true);
  EXPECT_EQ(field.read_times, ms({20}));
  ASSERT_TRUE(r.after);
}

TEST_F(VerifyTest, TextAlreadyInFieldIsNotProofOfAPaste) {
  // The field held "Thanks" before; a paste that did nothing must not count as landed.
  ScriptedField field{clock, {"Thanks"}};
  auto r = verify(field, "Thanks", "Thanks");
  EXPECT_NE(r.verified, true);
  // A repeated dictation that did land adds a second occurrence and is proven.
  ScriptedField landed{clock, {"Thanks Thanks"}};
  EXPECT_EQ(verify(landed, "Thanks", "Thanks ").verified, true);
  // The field changed elsewhere but holds no more occurrences than before: not proof.
  ScriptedField other{clock, {"Thanks, Bob"}};
  EXPECT_NE(verify(other, "Thanks", "Thanks").verified, true);
}

TEST_F(VerifyTest, NegativeScheduleThenRecheckFindsText) {
  ScriptedField field{clock, {"abc", "abc", "abc", "abc", "abc hello there"}};
  auto r = verify(field, "hello there", "abc ");
  EXPECT_EQ(r.verified, true);
  EXPECT_EQ(field.read_times, ms({20, 45, 70, 90, 410}));
}

TEST_F(VerifyTest, NegativeStaysNegativeWhenFieldChangedWithoutText) {
  ScriptedField field{clock, {"abcd"}};
  auto r = verify(field, "0123456789", "abc");
  EXPECT_EQ(r.verified, false);
  EXPECT_EQ(field.read_times.size(), 5u);
}

TEST_F(VerifyTest, UnchangedFieldDowngradesFailureToUnknown) {
  ScriptedField field{clock, {"abc"}};
  auto r = verify(field, "0123456789", "abc");
  EXPECT_EQ(r.verified, std::nullopt);
}

TEST_F(VerifyTest, PlausibleGrowthIsInconclusiveWithoutRecheck) {
  ScriptedField field{clock, {"0123456789abcdefghij"}};
  auto r = verify(field, "zzzzzzzzzz", "0123456789");
  EXPECT_EQ(r.verified, std::nullopt);
  EXPECT_EQ(field.read_times, ms({20, 45, 70, 90}));
}

TEST_F(VerifyTest, MissingBefore) {
  ScriptedField unused{clock, {"x"}};
  EXPECT_EQ(verify(unused, "x", std::nullopt, false).verified, std::nullopt);
  EXPECT_TRUE(unused.read_times.empty());
  ScriptedField shows{clock, {"hello x"}};
  EXPECT_EQ(verify(shows, "x", std::nullopt, true).verified, true);
  ScriptedField lacks{clock, {"hello"}};
  EXPECT_EQ(verify(lacks, "x", std::nullopt, true).verified, std::nullopt);
}

TEST_F(VerifyTest, FailingReadsGiveUnknownAfterFourReads) {
  ScriptedField field{clock, {std::nullopt}};
  auto reader = field.reader();
  FocusedControlSnapshot before{.value = "a"};
  auto r =
      testing::run_on_sim_clock(clock, [&] { return verify_paste_landed_once("x", &before, reader, clock); });
  EXPECT_EQ(r.verified, std::nullopt);
  EXPECT_EQ(field.read_times, ms({0, 120, 240, 360}));
}

TEST_F(VerifyTest, TimedFormReportsElapsed) {
  ScriptedField field{clock, {"abc"}};
  FocusedControlSnapshot before{.value = "abc"};
  auto reader = field.reader();
  auto r = testing::run_on_sim_clock(
      clock, [&] { return verify_paste_landed_timed("0123456789", &before, false, reader, clock); });
  EXPECT_EQ(r.elapsed_ms, 410u);
}

TEST(VerificationHelpers, DowngradeAndUnprovenAndLabels) {
  EXPECT_EQ(downgrade_unverified_when_value_never_changed(false, "a", "a"), std::nullopt);
  EXPECT_EQ(downgrade_unverified_when_value_never_changed(false, "a", "b"), false);
  EXPECT_EQ(downgrade_unverified_when_value_never_changed(false, std::nullopt, "b"), false);
  EXPECT_TRUE(paste_failure_is_unproven(std::nullopt, "a", "a"));
  EXPECT_FALSE(paste_failure_is_unproven(false, "a", "a"));
  EXPECT_EQ(paste_verification_mode_label(PasteMethod::Blocked, true, {}, {}), std::nullopt);
  EXPECT_EQ(paste_verification_mode_label(PasteMethod::ClipboardOnly, {}, {}, {}), std::nullopt);
  EXPECT_EQ(paste_verification_mode_label(PasteMethod::AutoPaste, false, {}, {}), "snapshot_compare");
  EXPECT_EQ(paste_verification_mode_label(PasteMethod::AutoPaste, {}, "com.tinyspeck.slackmacgap", {}),
            "skipped_snapshot_unreliable");
  EXPECT_EQ(paste_verification_mode_label(PasteMethod::AutoPaste, {}, "com.apple.Notes", {}),
            "snapshot_compare_unverified");
}

TEST(Reliability, Table) {
  EXPECT_TRUE(focused_snapshot_likely_unavailable("com.Google.Chrome", {}));
  EXPECT_TRUE(focused_snapshot_likely_unavailable("com.microsoft.teams2", {}));
  EXPECT_FALSE(focused_snapshot_likely_unavailable("com.microsoft.teams3", {}));
  EXPECT_TRUE(focused_snapshot_likely_unavailable({}, "Electron"));
  EXPECT_FALSE(focused_snapshot_likely_unavailable({}, {}));
  EXPECT_TRUE(claude_desktop_snapshot_verification_unavailable("COM.ANTHROPIC.CLAUDEFORDESKTOP"));
  EXPECT_TRUE(paste_snapshot_verification_likely_unavailable("COM.ANTHROPIC.CLAUDEFORDESKTOP", {}));
  EXPECT_FALSE(should_start_focused_before_capture(true, true, "COM.ANTHROPIC.CLAUDEFORDESKTOP"));
  EXPECT_FALSE(should_start_focused_before_capture(true, true, "   "));
  EXPECT_FALSE(should_start_focused_before_capture(true, false, "com.apple.Notes"));
  EXPECT_TRUE(should_start_focused_before_capture(true, true, "com.apple.Notes"));
}

TEST(Reliability, ManualAccessibilityNeedsBundleAndPid) {
  int calls = 0;
  EnsureManualAccessibility ensure = [&](std::string_view, std::int32_t) -> std::expected<bool, PasteError> {
    ++calls;
    return true;
  };
  ensure_manual_accessibility_if_needed("Slack", "com.tinyspeck.slackmacgap", std::nullopt, ensure);
  ensure_manual_accessibility_if_needed("Slack", "  ", 5, ensure);
  EXPECT_EQ(calls, 0);
  ensure_manual_accessibility_if_needed("Slack", "com.tinyspeck.slackmacgap", 5, ensure);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tivro::pasteboard
