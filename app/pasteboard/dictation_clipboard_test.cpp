#include "app/pasteboard/dictation_clipboard.h"

#include <gtest/gtest.h>

#include "app/platform/sim_desktop.h"
#include "tests/support/sim_pump.h"

namespace tivro::pasteboard {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardItem;

// Forwards to the simulated desktop; while `changes_left` is above 0, another application copies
// something in the middle of each snapshot, so the following write finds the clipboard changed.
class ChangingClipboard final : public platform::Clipboard {
 public:
  explicit ChangingClipboard(platform::SimDesktop& d) : desktop(d) {}
  platform::SimDesktop& desktop;
  int changes_left = 0;
  std::int64_t change_count() override { return desktop.change_count(); }
  std::vector<ClipboardItem> items() override { return desktop.items(); }
  std::int64_t clear_contents() override { return desktop.clear_contents(); }
  bool write_items(std::vector<ClipboardItem> items) override {
    return desktop.write_items(std::move(items));
  }
  std::optional<std::string> string_for_type(std::string_view type) override {
    return desktop.string_for_type(type);
  }
  bool set_item_data(std::size_t i, std::string t, std::string b) override {
    return desktop.set_item_data(i, std::move(t), std::move(b));
  }
  std::size_t item_count() override {
    auto n = desktop.item_count();
    if (changes_left > 0) {
      --changes_left;
      desktop.user_copy({ClipboardItem::text("copied meanwhile " + std::to_string(changes_left))});
      n = desktop.item_count();
    }
    return n;
  }
};

class DictationClipboardTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> sim = std::make_shared<core::SimClock>();
  testing::DeadlineClock clock{sim};
  platform::SimDesktop desktop{clock};
  ChangingClipboard pasteboard{desktop};
  std::shared_ptr<paste_consumption::PasteConsumption> consumption =
      std::make_shared<paste_consumption::PasteConsumption>(sim);
  clipboard::ClipboardAccess access{pasteboard, consumption};
  PasteTargetCircuits circuits{sim};
  core::Runtime runtime{clock};
  bool main_thread_free = true;
  DictationClipboard dictation{access, circuits, desktop, runtime,
                               [this](std::chrono::milliseconds) { return main_thread_free; }};
  std::int32_t notes = desktop.launch({.bundle_id = "com.apple.Notes", .name = "Notes"});

  std::vector<ClipboardItem> user_clipboard() {
    return {
        ClipboardItem{{{"public.png", std::string("\x89PNG\0\1", 6)}, {"public.url", "https://x.example/"}}},
        ClipboardItem{{{"public.utf8-plain-text", "kept text"}, {"public.html", "<i>kept</i>"}}}};
  }

  void SetUp() override {
    desktop.set_frontmost(notes);
    desktop.user_copy(user_clipboard());
  }

  void paste_keystroke(std::int32_t pid) {
    consumption->note_paste_keystroke();
    desktop.post_key_to_pid({platform::key_code::kCommand, true, 0}, pid);
    desktop.post_key_to_pid({platform::key_code::kV, true, platform::kEventFlagCommand}, pid);
    desktop.post_key_to_pid({platform::key_code::kV, false, platform::kEventFlagCommand}, pid);
    desktop.post_key_to_pid({platform::key_code::kCommand, false, 0}, pid);
  }

  DictationClipboardWrite write(const std::string& text,
                                std::shared_ptr<paste_consumption::ReadSignal> s = nullptr) {
    auto w = dictation.write_dictation_to_clipboard(text, std::nullopt, s);
    EXPECT_TRUE(w) << (w ? "" : w.error().message);
    return *w;
  }

  void schedule(const DictationClipboardWrite& w, const std::string& text, std::uint64_t delay_ms,
                std::shared_ptr<paste_consumption::ReadSignal> s = nullptr,
                std::optional<std::int32_t> pid = {}) {
    ASSERT_TRUE(w.restore_id);
    auto id = dictation.schedule_guarded_clipboard_restore({.dictation_text = text,
                                                            .delay_ms = delay_ms,
                                                            .read_signal = s,
                                                            .target_pid = pid,
                                                            .bundle = "com.apple.Notes",
                                                            .app = "Notes",
                                                            .already_registered = true,
                                                            .restore_id = *w.restore_id});
    ASSERT_TRUE(id);
  }

  void finish_restores() {
    testing::run_on_sim_clock(
        clock, [&] { dictation.wait_for_restore_tasks(); }, &runtime);
  }
};

TEST_F(DictationClipboardTest, PasteLandsAndUserClipboardComesBackWhole) {
  auto w = write("Hello from dictation");
  ASSERT_TRUE(w.snapshot);
  EXPECT_EQ(dictation.pending()->restore_id, *w.restore_id);
  paste_keystroke(notes);
  schedule(w, "Hello from dictation", 500);
  finish_restores();
  EXPECT_EQ(desktop.field_text(notes), "Hello from dictation");
  EXPECT_EQ(desktop.items(), user_clipboard());
  EXPECT_FALSE(dictation.pending());
}

TEST_F(DictationClipboardTest, UserCopyDuringThePasteIsNeverOverwritten) {
  auto w = write("dictated");
  paste_keystroke(notes);
  auto timer =
      clock.call_after(200ms, [&] { desktop.user_copy({ClipboardItem::text("copied by the user")}); });
  schedule(w, "dictated", 500);
  finish_restores();
  EXPECT_EQ(desktop.field_text(notes), "dictated");
  EXPECT_EQ(desktop.items(), std::vector<ClipboardItem>{ClipboardItem::text("copied by the user")});
  EXPECT_FALSE(dictation.pending());
}

TEST_F(DictationClipboardTest, SlowReaderGetsTheDictationBeforeTheRestore) {
  desktop.set_app_behaviour(notes, {.clipboard_read_delay = 300ms});
  auto w = write("slow but sure");
  paste_keystroke(notes);
  EXPECT_EQ(desktop.field_text(notes), "");  // not read yet
  schedule(w, "slow but sure", 800);
  finish_restores();
  EXPECT_EQ(desktop.field_text(notes), "slow but sure");
  EXPECT_EQ(desktop.items(), user_clipboard());
}

TEST_F(DictationClipboardTest, SecondDictationCarriesTheUserClipboardForward) {
  auto first = write("first");
  schedule(first, "first", 1000);
  auto second = write("second");  // the clipboard still shows "first"
  ASSERT_TRUE(second.snapshot);
  EXPECT_EQ(*second.snapshot, *first.snapshot);
  EXPECT_NE(*second.restore_id, *first.restore_id);
  schedule(second, "second", 500);
  finish_restores();  // the first task ends as superseded
  EXPECT_EQ(desktop.items(), user_clipboard());
}

TEST_F(DictationClipboardTest, SecondDictationAfterAUserCopyKeepsTheNewerCopy) {
  auto first = write("first");
  desktop.user_copy({ClipboardItem::text("newer")});
  auto second = write("second");
  EXPECT_EQ(second.snapshot->text, "newer");
  schedule(second, "second", 100);
  finish_restores();
  EXPECT_EQ(desktop.items(), std::vector<ClipboardItem>{ClipboardItem::text("newer")});
}

TEST_F(DictationClipboardTest, AbandonedRunKeepsTheUserClipboardRecoverable) {
  // A paste run that is dropped right after the write never schedules its restore; the registered
  // restore still holds the user's clipboard and the next dictation carries it forward.
  auto abandoned = write("abandoned");
  ASSERT_TRUE(dictation.pending());
  auto next = write("next");
  EXPECT_EQ(*next.snapshot, *abandoned.snapshot);
  schedule(next, "next", 100);
  finish_restores();
  EXPECT_EQ(desktop.items(), user_clipboard());
}

TEST_F(DictationClipboardTest, ClipboardChangingDuringCapture) {
  pasteboard.changes_left = 3;
  auto fail = dictation.write_dictation_to_clipboard("never", std::nullopt, nullptr);
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().message, "Clipboard kept changing while preparing the dictation paste");
  EXPECT_FALSE(dictation.pending());

  pasteboard.changes_left = 2;
  auto w = write("third time lucky");
  EXPECT_EQ(*access.read_from_clipboard(), "third time lucky");
  ASSERT_TRUE(w.snapshot);
  EXPECT_EQ(w.snapshot->text, "copied meanwhile 0");
}

TEST_F(DictationClipboardTest, ClipboardTooLargeToKeepIsNotRestored) {
  desktop.user_copy(std::vector<ClipboardItem>(17, ClipboardItem::text("x")));
  auto w = write("dictated");
  EXPECT_FALSE(w.snapshot);
  EXPECT_FALSE(w.restore_id);
  EXPECT_FALSE(dictation.pending());
  EXPECT_EQ(*access.read_from_clipboard(), "dictated");
}

TEST_F(DictationClipboardTest, ReadSignalOnlyWithSnapshotAndResponsiveMainThread) {
  auto signal = consumption->new_read_signal();
  EXPECT_TRUE(write("a", signal).read_signal_used);
  main_thread_free = false;
  EXPECT_FALSE(write("b", signal).read_signal_used);
  main_thread_free = true;
  desktop.user_copy(std::vector<ClipboardItem>(17, ClipboardItem::text("x")));
  EXPECT_FALSE(write("c", signal).read_signal_used);
}

TEST_F(DictationClipboardTest, UnresponsiveTargetOpensCircuitAndKeepsRestorePending) {
  auto w = write("dictated");
  desktop.set_app_behaviour(notes, {.unresponsive = true});
  schedule(w, "dictated", 100, nullptr, notes);
  finish_restores();
  EXPECT_TRUE(circuits.is_open(notes));
  ASSERT_TRUE(dictation.pending());
  EXPECT_EQ(dictation.pending()->restore_id, *w.restore_id);
  EXPECT_EQ(*access.read_from_clipboard(), "dictated");
}

TEST_F(DictationClipboardTest, SupersededAttemptTouchesNothing) {
  auto w = write("dictated");
  auto other = dictation.register_pending_clipboard_restore(*w.snapshot, "dictated", std::nullopt);
  EXPECT_EQ(dictation.run_guarded_clipboard_restore_attempt(*w.restore_id, 1, false, std::nullopt, "b", "a"),
            RestoreAttemptOutcome::Finished);
  EXPECT_EQ(*access.read_from_clipboard(), "dictated");
  EXPECT_EQ(dictation.pending()->restore_id, *other);
}

TEST_F(DictationClipboardTest, FailedRestoreRetainsTranscriptThenSucceeds) {
  auto w = write("dictated");
  desktop.refuse_next_clipboard_writes(1);
  EXPECT_EQ(dictation.run_guarded_clipboard_restore_attempt(*w.restore_id, 1, false, std::nullopt, "b", "a"),
            RestoreAttemptOutcome::Retry);
  EXPECT_EQ(*access.read_from_clipboard(), "dictated");
  EXPECT_EQ(dictation.run_guarded_clipboard_restore_attempt(*w.restore_id, 2, false, std::nullopt, "b", "a"),
            RestoreAttemptOutcome::Finished);
  EXPECT_EQ(desktop.items(), user_clipboard());
}

TEST(PendingRestoreCurrent, Rules) {
  PendingClipboardRestore p{{}, "text", clipboard::ClipboardState{"text", 5}, 1};
  EXPECT_TRUE(pending_restore_still_current({"text", 5}, p));
  EXPECT_FALSE(pending_restore_still_current({"text", 6}, p));
  EXPECT_FALSE(pending_restore_still_current({std::nullopt, 5}, p));
  p.after_write.reset();
  EXPECT_TRUE(pending_restore_still_current({"text", 9}, p));
}

}  // namespace
}  // namespace tivro::pasteboard
