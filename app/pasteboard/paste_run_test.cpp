#include "app/pasteboard/paste_run.h"

#include <gtest/gtest.h>

#include "app/pasteboard/window_text_box.h"
#include "app/platform/sim_desktop.h"
#include "tests/support/sim_pump.h"

namespace tivro::pasteboard {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardItem;

class PasteRunTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> sim = std::make_shared<core::SimClock>();
  testing::DeadlineClock clock{sim};
  core::Runtime runtime{clock};
  platform::SimDesktop desktop{clock};
  PasteState state{std::shared_ptr<core::Clock>(&clock, [](core::Clock*) {})};
  PasteRun paste{{desktop, desktop, desktop, desktop}, state, runtime};
  std::vector<AutoPasteBlockedPayload> cards;

  std::int32_t app(const std::string& bundle, const std::string& name, platform::SimAppBehaviour b = {}) {
    auto pid = desktop.launch({.bundle_id = bundle, .name = name});
    desktop.set_app_behaviour(pid, b);
    desktop.set_frontmost(pid);
    state.recording_app_context.set(focus_inspector::AppInfo{
        .name = name, .bundle_id = bundle, .process_id = pid, .detected_at = 1'750'000'000});
    return pid;
  }

  std::vector<ClipboardItem> user_clipboard() {
    return {
        ClipboardItem{{{"public.png", std::string("\x89PNG\0\1", 6)}, {"public.url", "https://x.example/"}}},
        ClipboardItem{{{"public.utf8-plain-text", "kept text"}, {"public.html", "<i>kept</i>"}}}};
  }

  void SetUp() override {
    desktop.user_copy(user_clipboard());
    paste.set_announcer([this](const AutoPasteBlockedPayload& p) { cards.push_back(p); });
  }

  // Runs one paste and every restore it leaves behind.
  PasteResult run(const std::string& text,
                  std::optional<std::vector<std::string>> mention_keys = std::nullopt) {
    return testing::run_on_sim_clock(
        clock,
        [&] {
          auto r = paste.paste_text({.text = text, .mention_keys = mention_keys});
          paste.wait_for_proof_tasks();
          paste.dictation_clipboard().wait_for_restore_tasks();
          EXPECT_TRUE(r) << (r ? "" : r.error().message);
          return r.value_or(PasteResult{});
        },
        &runtime);
  }
};

TEST_F(PasteRunTest, PlainFieldVerifiedAndClipboardBackAtOnce) {
  auto pid = app("com.apple.TextEdit", "TextEdit");
  desktop.set_field_text(pid, "Dear Ann, ");
  auto r = run("see you at noon");
  EXPECT_EQ(desktop.field_text(pid), "Dear Ann, see you at noon");
  EXPECT_EQ(r.method, PasteMethod::AutoPaste);
  EXPECT_EQ(r.verified, true);
  EXPECT_FALSE(r.message);
  EXPECT_TRUE(r.dispatch_ms);
  EXPECT_TRUE(r.session_id);
  EXPECT_EQ(desktop.items(), user_clipboard());
  EXPECT_FALSE(paste.dictation_clipboard().pending());
}

// A chat keeps the @mentions of mentionable names; any other known target gets the names without "@".
TEST_F(PasteRunTest, MentionsAreStrippedForTargetsThatAreNotAChat) {
  struct Case {
    const char* bundle;
    std::optional<std::vector<std::string>> keys;
    const char* expected;
  } cases[] = {
      {"com.apple.TextEdit", std::vector<std::string>{"anna berg", "anna"}, "Thanks Anna Berg, see @Bob"},
      {"org.example.groupchat", std::vector<std::string>{"anna berg", "anna"}, "Thanks @Anna Berg, see @Bob"},
      {"com.apple.TextEdit", std::vector<std::string>{}, "Thanks @Anna Berg, see @Bob"},
      {"com.apple.TextEdit", std::nullopt, "Thanks @Anna Berg, see @Bob"},
  };
  for (const auto& c : cases) {
    auto pid = app(c.bundle, "Target");
    run("Thanks @Anna Berg, see @Bob", c.keys);
    EXPECT_EQ(desktop.field_text(pid), c.expected) << c.bundle;
    desktop.quit(pid);
  }
}

TEST_F(PasteRunTest, RepeatedShortReplyIsProvenByTheSecondOccurrence) {
  auto pid = app("com.apple.TextEdit", "TextEdit");
  desktop.set_field_text(pid, "Thanks");
  auto r = run("Thanks");
  EXPECT_EQ(desktop.field_text(pid), "ThanksThanks");
  EXPECT_EQ(r.verified, true);
  EXPECT_EQ(desktop.items(), user_clipboard());
}

TEST_F(PasteRunTest, SlowReaderIsFoundByTheDelayedRecheck) {
  auto pid = app("com.apple.TextEdit", "TextEdit", {.clipboard_read_delay = 300ms});
  auto r = run("slowly read");
  EXPECT_EQ(desktop.field_text(pid), "slowly read");
  EXPECT_EQ(r.verified, true);
  EXPECT_EQ(desktop.items(), user_clipboard());
}

TEST_F(PasteRunTest, SecureFieldIsRefusedAndCardShown) {
  auto pid = app("com.bank.app", "Bank", {.secure_field = true});
  auto r = run("secret");
  EXPECT_EQ(r.method, PasteMethod::Blocked);
  EXPECT_EQ(r.message, "Secure field detected in Bank. Text copied to clipboard only.");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(desktop.field_text(pid), "");
  EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "secret");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].reason, BlockReason::SecureField);
  EXPECT_FALSE(paste.dictation_clipboard().pending());
}

TEST_F(PasteRunTest, BlockCheckFailureFailsClosed) {
  auto pid = app("com.stuck.app", "Stuck", {.unresponsive = true});
  auto r = run("must not be typed blindly");
  EXPECT_EQ(r.method, PasteMethod::Blocked);
  EXPECT_EQ(r.message, PasteRun::kBlockCheckFailedMessage);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].reason, BlockReason::ManualRequired);
  EXPECT_TRUE(desktop.posted_events().empty());
  EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "must not be typed blindly");
  (void)pid;
}

TEST_F(PasteRunTest, ProtectedApplicationIsRefused) {
  app("com.1password.app", "1Password");
  paste.set_protected_apps({"com.1password.app"});
  auto r = run("x");
  EXPECT_EQ(r.method, PasteMethod::Blocked);
  EXPECT_EQ(r.message, "1Password is in your blocked apps list. Text copied to clipboard.");
}

TEST_F(PasteRunTest, RefusedKeystrokesLeaveTheTextForAManualPaste) {
  // The field never changed: a fallback could insert the text twice if the keystroke was merely
  // slow, so nothing else is tried and the dictation stays on the clipboard.
  auto pid = app("com.apple.TextEdit", "TextEdit", {.refuses_synthetic_keys = true});
  auto r = run("not typed");
  EXPECT_EQ(desktop.field_text(pid), "");
  EXPECT_EQ(r.verified, std::nullopt);
  EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "not typed");
  EXPECT_FALSE(paste.dictation_clipboard().pending());
}

TEST_F(PasteRunTest, FailedKeystrokesFallBackToAccessibilityInsert) {
  auto pid = app("com.apple.TextEdit", "TextEdit", {.refuses_synthetic_keys = true});
  auto s = state.settings.get();
  s.retry_count = 0;
  state.settings.set(s);
  auto r = run("inserted directly");
  EXPECT_EQ(desktop.field_text(pid), "inserted directly");
  EXPECT_EQ(r.method, PasteMethod::AutoPaste);
  EXPECT_EQ(r.verified, true);
  EXPECT_EQ(desktop.items(), user_clipboard());
}

// The direct insertion is not stopped by its time limit: one that lands after the limit is found by one
// more look at the field, so the text is not reported as left for a manual paste (and pasted twice).
TEST_F(PasteRunTest, DirectInsertLandingAfterItsTimeLimitIsFound) {
  auto pid = app("com.apple.TextEdit", "TextEdit", {.refuses_synthetic_keys = true});
  auto s = state.settings.get();
  s.retry_count = 0;
  state.settings.set(s);
  desktop.after_attribute_set([this](const platform::AxElement&, std::string_view attribute) {
    if (attribute == "AXSelectedText") clock.sleep_for(2s);
  });
  auto r = testing::run_on_sim_clock(
      clock,
      [&] {
        auto out = paste.paste_text({.text = "inserted late"});
        clock.sleep_for(2s);  // the late insertion ends while the clock still runs
        paste.wait_for_proof_tasks();
        paste.dictation_clipboard().wait_for_restore_tasks();
        return out;
      },
      &runtime);
  ASSERT_TRUE(r);
  EXPECT_EQ(desktop.field_text(pid), "inserted late");
  EXPECT_EQ(r->method, PasteMethod::AutoPaste);
  EXPECT_EQ(r->verified, true);
}

TEST_F(PasteRunTest, BrowserShellMenuPasteIsProvenByTheObservationAndRestoredEarly) {
  // The menu paste carries no verification of its own; the insertion observation sees the text
  // arrive after the one paste keystroke, so the user's clipboard comes back long before the delayed
  // restore (5 s after a 10 s recording) would.
  auto pid = app("com.google.Chrome", "Google Chrome");
  state.latest_recording_duration_ms = 10'000;
  auto outcome = testing::run_on_sim_clock(
      clock,
      [&] {
        auto start = clock.now();
        auto r = paste.paste_text({.text = "from the menu"});
        paste.wait_for_proof_tasks();
        auto items = desktop.items();
        auto elapsed = clock.now() - start;
        paste.dictation_clipboard().wait_for_restore_tasks();
        return std::tuple{r, items, elapsed};
      },
      &runtime);
  auto& [r, items_after_proof, elapsed] = outcome;
  ASSERT_TRUE(r);
  EXPECT_EQ(desktop.field_text(pid), "from the menu");
  EXPECT_EQ(r->method, PasteMethod::AutoPaste);
  EXPECT_NE(r->verified, false);  // proven before the result is built, or by the proof task just after
  EXPECT_EQ(items_after_proof, user_clipboard());
  EXPECT_LT(elapsed, 5s);
  EXPECT_EQ(desktop.items(), user_clipboard());
}

TEST_F(PasteRunTest, MenuPasteReadLateIsProvenWhileTheObservationWatches) {
  auto pid = app("com.google.Chrome", "Google Chrome", {.clipboard_read_delay = 300ms});
  auto r = run("read late");
  EXPECT_EQ(desktop.field_text(pid), "read late");
  EXPECT_EQ(r.method, PasteMethod::AutoPaste);
  EXPECT_EQ(desktop.items(), user_clipboard());
  EXPECT_FALSE(paste.dictation_clipboard().pending());
}

TEST_F(PasteRunTest, UserCopyDuringThePasteWins) {
  app("com.google.Chrome", "Google Chrome", {.clipboard_read_delay = 300ms});
  auto timer = clock.call_after(500ms, [&] { desktop.user_copy({ClipboardItem::text("copied mid-paste")}); });
  run("menu paste");
  testing::run_on_sim_clock(
      clock, [&] { return clock.sleep_for(7s); }, &runtime);
  EXPECT_EQ(desktop.items(), std::vector<ClipboardItem>{ClipboardItem::text("copied mid-paste")});
}

TEST_F(PasteRunTest, UnverifiedPasteOutsideATextFieldShowsTheCardAndKeepsTheDictation) {
  auto pid = app("com.google.Chrome", "Google Chrome",
                 {.clipboard_read_delay = 2s, .focused_role = std::string("AXButton")});
  auto r = run("went nowhere");
  EXPECT_EQ(r.method, PasteMethod::AutoPaste);
  EXPECT_EQ(r.verified, std::nullopt);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].reason, BlockReason::UnsafeTarget);
  EXPECT_EQ(cards[0].app_name, "Google Chrome");
  testing::run_on_sim_clock(
      clock, [&] { return clock.sleep_for(7s); }, &runtime);
  EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "went nowhere");
  EXPECT_FALSE(paste.dictation_clipboard().pending());
  (void)pid;
}

TEST_F(PasteRunTest, ClipboardOnlyModeLeavesTheDictation) {
  auto pid = app("com.apple.TextEdit", "TextEdit");
  auto s = state.settings.get();
  s.clipboard_only_mode = true;
  state.settings.set(s);
  auto r = run("for a manual paste");
  EXPECT_EQ(r.method, PasteMethod::ClipboardOnly);
  EXPECT_EQ(r.message, "Text copied to clipboard");
  EXPECT_FALSE(r.verified);
  EXPECT_FALSE(r.dispatch_ms);
  EXPECT_EQ(desktop.field_text(pid), "");
  EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "for a manual paste");
  EXPECT_FALSE(paste.dictation_clipboard().pending());
  EXPECT_TRUE(r.session_id);
}

TEST_F(PasteRunTest, ClipboardWriteFailureIsTheOnlyError) {
  app("com.apple.TextEdit", "TextEdit");
  desktop.set_clipboard_write_refused(true);
  auto r = testing::run_on_sim_clock(
      clock, [&] { return paste.paste_text({.text = "x"}); }, &runtime);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PasteErrorKind::Clipboard);
  EXPECT_EQ(r.error().message.rfind("Failed to write to pasteboard", 0), 0u);
  EXPECT_FALSE(state.sessions_store.size());
}

TEST_F(PasteRunTest, ResultCarriesLanguageAndScript) {
  app("com.apple.TextEdit", "TextEdit");
  auto r = run("Привет, как дела? Сегодня хорошая погода.");
  EXPECT_EQ(r.script_hint, "Cyrillic");
  EXPECT_EQ(r.language, "ru");
  auto j = to_json(r);
  EXPECT_EQ(j["method"], "AutoPaste");
}

}  // namespace
}  // namespace tivro::pasteboard

namespace tivro::pasteboard {
namespace {

TEST_F(PasteRunTest, CallerTimeLimitDoesNotCancelTheRun) {
  auto pid = app("com.apple.TextEdit", "TextEdit");
  auto s = state.settings.get();
  s.paste_delay_ms = 4000;  // longer than the caller is willing to wait
  state.settings.set(s);
  auto outcome = testing::run_on_sim_clock(
      clock,
      [&] {
        auto task = paste.spawn_paste_text({.text = "late but delivered"});
        auto first = task.wait_for(clock, 3s);
        bool timed_out = !first && first.error().kind == core::TaskError::Kind::TimedOut;
        auto done = task.wait_until(clock, core::Clock::time_point::max());
        paste.dictation_clipboard().wait_for_restore_tasks();
        return std::pair{timed_out, done && *done && (*done)->method == PasteMethod::AutoPaste};
      },
      &runtime);
  EXPECT_TRUE(outcome.first);
  EXPECT_TRUE(outcome.second);
  EXPECT_EQ(desktop.field_text(pid), "late but delivered");
  EXPECT_EQ(desktop.items(), user_clipboard());
}

}  // namespace
}  // namespace tivro::pasteboard

namespace tivro::pasteboard {
namespace {

class PasteNowTest : public PasteRunTest {
 protected:
  std::unique_ptr<paste_notice::PasteNotices> notices;

  void SetUp() override {
    PasteRunTest::SetUp();
    notices = std::make_unique<paste_notice::PasteNotices>(
        paste_notice::NoticeDeps{runtime,
                                 {},
                                 [this] { return paste.newest_paste_id(); },
                                 [this](const std::string& t) {
                                   auto held = paste.clipboard_access().read_from_clipboard();
                                   return held && *held == t;
                                 },
                                 desktop.own_pid()});
    notices->overlay_ready();
    paste.set_notices(notices.get());
  }
  void TearDown() override {
    testing::run_on_sim_clock(
        clock,
        [&] {
          notices.reset();
          return 0;
        },
        &runtime);
  }

  // A paste whose focus was a button: the card offers "Paste now".
  std::uint64_t refused_card() {
    app("com.google.Chrome", "Google Chrome",
        {.clipboard_read_delay = 2s, .focused_role = std::string("AXButton")});
    run("held dictation");
    testing::run_on_sim_clock(
        clock,
        [&] {
          notices->wait_for_notice_tasks();
          return clock.sleep_for(3s);
        },
        &runtime);
    auto card = notices->current();
    EXPECT_TRUE(card && card->held_text);
    return card ? card->retry_id : 0;
  }
  RetryPasteOutcome retry(std::uint64_t id) {
    return testing::run_on_sim_clock(
        clock,
        [&] {
          auto r = paste.retry_refused_paste(*notices, id);
          paste.dictation_clipboard().wait_for_restore_tasks();
          return r;
        },
        &runtime);
  }
};

TEST_F(PasteNowTest, PastesOnceIntoTheAppInFrontAndKeepsTheUsersNewerCopy) {
  auto id = refused_card();
  auto notes = app("com.apple.Notes", "Notes");
  std::vector<ClipboardItem> newer{ClipboardItem::text("copied after the card")};
  desktop.user_copy(newer);
  EXPECT_EQ(retry(id), RetryPasteOutcome::Pasted);
  EXPECT_EQ(desktop.field_text(notes), "held dictation");
  EXPECT_EQ(desktop.items(), newer);  // written with a snapshot and restored after the keystroke
  EXPECT_EQ(retry(id), RetryPasteOutcome::Unavailable);  // the card was used
  EXPECT_EQ(desktop.field_text(notes), "held dictation");
}

TEST_F(PasteNowTest, RefusesUnsafeFrontApplicationsAndConsumesTheCard) {
  struct Case {
    const char* name;
    std::function<void()> front;
    RetryPasteOutcome outcome;
  };
  std::vector<Case> cases = {
      {"secure field", [&] { app("com.bank.app", "Bank", {.secure_field = true}); },
       RetryPasteOutcome::Refused},
      {"check fails", [&] { app("com.stuck.app", "Stuck", {.unresponsive = true}); },
       RetryPasteOutcome::Unavailable},
      {"this program", [&] { desktop.set_frontmost(desktop.own_pid()); }, RetryPasteOutcome::Unavailable},
  };
  for (const auto& c : cases) {
    auto id = refused_card();
    c.front();
    EXPECT_EQ(retry(id), c.outcome) << c.name;
    EXPECT_FALSE(notices->current()) << c.name;
    EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "held dictation") << c.name;
  }
}

}  // namespace
}  // namespace tivro::pasteboard

namespace tivro::pasteboard {
namespace {

TEST_F(PasteRunTest, MenuShellWithoutAPasteItemFallsBackToKeystrokesAndPastesOnce) {
  auto pid =
      desktop.launch({.bundle_id = "com.google.Chrome", .name = "Google Chrome", .standard_menu = false});
  desktop.set_frontmost(pid);
  state.recording_app_context.set(focus_inspector::AppInfo{.name = "Google Chrome",
                                                           .bundle_id = "com.google.Chrome",
                                                           .process_id = pid,
                                                           .detected_at = 1'750'000'000});
  auto r = run("typed by keys");
  EXPECT_EQ(desktop.field_text(pid), "typed by keys");  // once: no global Command-V after the keys went out
  EXPECT_EQ(r.method, PasteMethod::AutoPaste);
  EXPECT_EQ(desktop.items(), user_clipboard());
}

TEST_F(PasteRunTest, UnknownTargetGetsNoKeystrokeAtAll) {
  // The recorded application quit and this program is in front: nothing may be typed blindly.
  auto pid = app("com.apple.TextEdit", "TextEdit");
  desktop.quit(pid);
  desktop.set_frontmost(desktop.own_pid());
  auto r = run("nowhere to go");
  EXPECT_EQ(r.method, PasteMethod::ClipboardOnly);
  EXPECT_EQ(r.message, "Text copied to clipboard");
  EXPECT_TRUE(desktop.posted_events().empty());
  EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "nowhere to go");
  EXPECT_FALSE(paste.dictation_clipboard().pending());
}

TEST_F(PasteRunTest, EveryWayFailingKeepsTheRetryMessageAndTheText) {
  auto pid = app("com.apple.TextEdit", "TextEdit", {.refuses_synthetic_keys = true});
  desktop.set_attribute_status(*desktop.focused_field(pid), "AXSelectedText",
                               platform::AxError::CannotComplete);
  auto s = state.settings.get();
  s.retry_count = 0;
  state.settings.set(s);
  auto r = run("left for a manual paste");
  EXPECT_EQ(r.method, PasteMethod::ClipboardOnly);
  EXPECT_EQ(r.message, "Auto-paste failed after retries, text in clipboard");
  EXPECT_EQ(desktop.field_text(pid), "");
  EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "left for a manual paste");
  EXPECT_FALSE(paste.dictation_clipboard().pending());
}

}  // namespace
}  // namespace tivro::pasteboard

namespace tivro::pasteboard {
namespace {

TEST_F(PasteRunTest, FocusOnAButtonMovesToTheWindowsOneTextBoxBeforeThePaste) {
  auto pid = app("com.apple.TextEdit", "TextEdit");
  auto field = *desktop.focused_field(pid);
  auto button = desktop.add_node(*desktop.window(pid), "AXButton", {{"AXTitle", std::string("Send")}});
  desktop.set_focused_element(button);
  auto r = run("into the box");
  EXPECT_EQ(*desktop.focused_field(pid), field);
  EXPECT_EQ(desktop.field_text(pid), "into the box");
  EXPECT_EQ(r.method, PasteMethod::AutoPaste);
  EXPECT_EQ(desktop.items(), user_clipboard());
}

TEST_F(PasteRunTest, TwoTextBoxesLeaveTheFocusAloneAndTheTextOnTheClipboard) {
  auto pid = app("com.apple.TextEdit", "TextEdit");
  auto window = *desktop.window(pid);
  desktop.add_node(window, "AXTextArea", {{"AXValue", std::string("notes")}});  // two multi-line boxes
  auto button = desktop.add_node(window, "AXButton", {{"AXTitle", std::string("Send")}});
  desktop.set_focused_element(button);
  auto r = run("nowhere sensible");
  EXPECT_EQ(*desktop.focused_field(pid), button);
  EXPECT_NE(r.verified, true);
  EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "nowhere sensible");
}

TEST_F(PasteRunTest, TextBoxTargetingIsNotAttemptedWithoutAFrontTarget) {
  auto pid = app("com.apple.TextEdit", "TextEdit");
  auto other = desktop.launch({.bundle_id = "com.apple.Notes", .name = "Notes"});
  desktop.set_frontmost(other);
  auto outcome = testing::run_on_sim_clock(
      clock,
      [&] {
        return std::pair{focus_window_text_box(runtime, desktop, desktop, 0, std::nullopt),
                         focus_window_text_box(runtime, desktop, desktop, pid, "com.apple.TextEdit")};
      },
      &runtime);
  EXPECT_EQ(outcome.first, TextBoxTargeting::NotAttempted);
  EXPECT_EQ(outcome.second, TextBoxTargeting::NotAttempted);
}

}  // namespace
}  // namespace tivro::pasteboard

namespace tivro::pasteboard {
namespace {

class TypingTest : public PasteRunTest {
 protected:
  void SetUp() override {
    PasteRunTest::SetUp();
    state.auto_tag_contacts_enabled = true;
    state.workspace_indexing_enabled = true;
  }
};

TEST_F(TypingTest, EditorGetsItsFileTagTypedAndTheUsersClipboardBack) {
  auto pid = app("com.todesktop.230313mzl4w4u92", "Cursor");
  auto r = run("look at @main.cpp please");
  EXPECT_EQ(r.method, PasteMethod::AutoPaste);
  auto field = desktop.field_text(pid);
  EXPECT_NE(field.find("@main.cpp"), std::string::npos) << field;
  EXPECT_NE(field.find("please"), std::string::npos) << field;
  EXPECT_EQ(desktop.items(), user_clipboard());
}

TEST_F(TypingTest, TextWithoutTagsIsPastedAndSwitchesOffMeanNoTyping) {
  auto pid = app("com.todesktop.230313mzl4w4u92", "Cursor");
  auto r = run("no tags here");
  EXPECT_EQ(desktop.field_text(pid), "no tags here");
  EXPECT_EQ(r.method, PasteMethod::AutoPaste);
  state.workspace_indexing_enabled = false;
  desktop.set_field_text(pid, "");
  auto before = desktop.posted_events().size();
  run("see @main.cpp");
  EXPECT_EQ(desktop.field_text(pid), "see @main.cpp");  // one paste, not typed key by key
  EXPECT_LT(desktop.posted_events().size() - before, 12u);
}

TEST_F(TypingTest, SecureFieldRefusesTheTyping) {
  auto pid = app("com.todesktop.230313mzl4w4u92", "Cursor", {.secure_field = true});
  auto r = run("secret @file.txt");
  EXPECT_EQ(r.method, PasteMethod::Blocked);
  EXPECT_EQ(desktop.field_text(pid), "");
  EXPECT_TRUE(desktop.posted_events().empty());
}

}  // namespace
}  // namespace tivro::pasteboard

namespace tivro::pasteboard {
namespace {

// Target preparation before the keystroke paste: which application is the target, whether it takes
// typed tags, and what keeps it from being typed or pasted into at all.
class TargetPreparationTest : public TypingTest {
 protected:
  std::size_t count(std::uint16_t key, std::uint64_t flags = 0) {
    std::size_t n = 0;
    for (const auto& e : desktop.posted_events())
      if (e.key_code == key && e.key_down && (e.flags & flags) == flags) ++n;
    return n;
  }
  // Typing automation confirms each tag with Tab; a keystroke paste is Command-V.
  std::size_t tabs() { return count(platform::key_code::kTab); }
  std::size_t command_v() { return count(platform::key_code::kV, platform::kEventFlagCommand); }

  std::int32_t launch(const std::string& bundle, const std::string& name,
                      std::vector<std::string> windows = {"Untitled"}) {
    return desktop.launch({.bundle_id = bundle, .name = name, .windows = std::move(windows)});
  }
  void record(std::int32_t pid, const std::string& bundle, const std::string& name,
              std::uint64_t detected_at) {
    state.recording_app_context.set(focus_inspector::AppInfo{
        .name = name, .bundle_id = bundle, .process_id = pid, .detected_at = detected_at});
  }
  platform::AxElement add_button(std::int32_t pid) {
    return desktop.add_node(*desktop.window(pid), "AXButton", {{"AXTitle", std::string("Send")}});
  }
  void settings(bool auto_paste, bool clipboard_only) {
    auto s = state.settings.get();
    s.auto_paste_enabled = auto_paste;
    s.clipboard_only_mode = clipboard_only;
    state.settings.set(s);
  }

  static constexpr std::uint64_t kNow = 1'750'000'000;  // the simulated wall clock, in seconds
  static constexpr const char* kCursor = "com.todesktop.230313mzl4w4u92";
};

TEST_F(TargetPreparationTest, TypingFollowsItsOwnSwitchesWhetherOrNotAutoPasteIsOn) {
  struct Case {
    const char* name;
    bool auto_paste;
    bool clipboard_only;
  };
  for (auto c : {Case{"auto-paste on", true, false}, Case{"auto-paste off", false, false},
                 Case{"clipboard-only mode", true, true}}) {
    auto pid = app(kCursor, "Cursor");
    settings(c.auto_paste, c.clipboard_only);
    auto tabs_before = tabs();
    auto pastes_before = command_v();
    auto r = run("open @main.cpp now");
    EXPECT_EQ(r.method, PasteMethod::AutoPaste) << c.name;
    EXPECT_EQ(tabs() - tabs_before, 1u) << c.name;
    EXPECT_EQ(command_v(), pastes_before) << c.name;  // typed, not pasted
    auto field = desktop.field_text(pid);
    EXPECT_NE(field.find("@main.cpp"), std::string::npos) << c.name << ": " << field;
    EXPECT_NE(field.find("now"), std::string::npos) << c.name << ": " << field;
    EXPECT_EQ(desktop.items(), user_clipboard()) << c.name;
    desktop.quit(pid);
  }
}

TEST_F(TargetPreparationTest, WindowTitleNamingAnEditorTurnsTypingOn) {
  struct Case {
    const char* title;
    bool typed;
  };
  for (auto c : {Case{"main.cpp — CURSOR", true}, Case{"Project (Windsurf)", true},
                 Case{"anti-gravity: notes.md", true}, Case{"Untitled — Electron", false}}) {
    auto pid = launch("com.github.Electron", "Electron", {c.title});
    desktop.set_frontmost(pid);
    record(pid, "com.github.Electron", "Electron", kNow);
    auto tabs_before = tabs();
    auto r = run("look at @main.cpp");
    EXPECT_EQ(r.method, PasteMethod::AutoPaste) << c.title;
    EXPECT_EQ(tabs() > tabs_before, c.typed) << c.title;
    if (!c.typed) {
      EXPECT_EQ(desktop.field_text(pid), "look at @main.cpp") << c.title;
    }
    desktop.quit(pid);
  }
  // With the workspace switch off the title is not even consulted: the text is pasted.
  state.workspace_indexing_enabled = false;
  auto pid = launch("com.github.Electron", "Electron", {"main.cpp — Cursor"});
  desktop.set_frontmost(pid);
  record(pid, "com.github.Electron", "Electron", kNow);
  auto tabs_before = tabs();
  run("look at @main.cpp");
  EXPECT_EQ(tabs(), tabs_before);
  EXPECT_EQ(desktop.field_text(pid), "look at @main.cpp");
}

TEST_F(TargetPreparationTest, StaleOrIncompleteTargetIsDetectedAgainBeforeTyping) {
  // After a 25 s recording a target detected 15 s ago may no longer be the one in front.
  struct Case {
    const char* name;
    std::string recorded;  // "" records nothing
    std::string front;
    const char* typed_into;   // the bundle whose field gets the typed tag, or nullptr
    const char* pasted_into;  // the bundle whose field gets the pasted text, or nullptr
  };
  std::vector<Case> cases = {
      {"recorded notes, editor in front", "com.apple.Notes", kCursor, kCursor, nullptr},
      {"recorded editor, notes in front", kCursor, "com.apple.Notes", nullptr, "com.apple.Notes"},
      {"nothing recorded, editor in front", "", kCursor, kCursor, nullptr},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::int32_t> pids{{kCursor, launch(kCursor, "Cursor")},
                                             {"com.apple.Notes", launch("com.apple.Notes", "Notes")}};
    desktop.set_frontmost(pids[c.front]);
    state.recording_app_context.set(std::nullopt);
    if (!c.recorded.empty())
      record(pids[c.recorded], c.recorded, c.recorded == kCursor ? "Cursor" : "Notes", kNow - 15);
    state.latest_recording_duration_ms = 25'000;
    auto tabs_before = tabs();
    auto r = run("open @main.cpp");
    EXPECT_EQ(r.method, PasteMethod::AutoPaste) << c.name;
    EXPECT_EQ(tabs() > tabs_before, c.typed_into != nullptr) << c.name;
    for (const auto& [bundle, pid] : pids) {
      auto field = desktop.field_text(pid);
      if (c.typed_into && bundle == c.typed_into)
        EXPECT_NE(field.find("@main.cpp"), std::string::npos) << c.name;
      else if (c.pasted_into && bundle == c.pasted_into)
        EXPECT_EQ(field, "open @main.cpp") << c.name;
      else
        EXPECT_EQ(field, "") << c.name << ": " << bundle;
      desktop.quit(pid);
    }
  }
}

TEST_F(TargetPreparationTest, StaleTargetWithThisProgramInFrontIsNotTyped) {
  auto pid = launch(kCursor, "Cursor");
  record(pid, kCursor, "Cursor", kNow - 15);
  state.latest_recording_duration_ms = 25'000;
  desktop.set_frontmost(desktop.own_pid());
  run("open @main.cpp");
  EXPECT_EQ(tabs(), 0u);
  auto field = desktop.field_text(pid);
  EXPECT_TRUE(field.empty() || field == "open @main.cpp") << field;  // pasted whole, if at all
}

TEST_F(TargetPreparationTest, TargetCoolingDownAfterAnUnresponsivePasteGetsNothing) {
  struct Case {
    const char* name;
    std::string bundle;
    std::string text;
    bool resolved_later;  // the cooling application is found only by the target resolution
  };
  std::vector<Case> cases = {
      {"editor that takes typing", kCursor, "open @main.cpp", false},
      {"ordinary editor", "com.apple.TextEdit", "plain words", false},
      {"resolved from the recording's source", "com.apple.TextEdit", "plain words", true},
  };
  for (const auto& c : cases) {
    auto pid = app(c.bundle, "Target");
    std::optional<std::int32_t> other;
    if (c.resolved_later) {
      // The paste's own context names another application; the source of the recording wins.
      other = launch("com.apple.Notes", "Notes");
      record(*other, "com.apple.Notes", "Notes", kNow);
      state.source_application.set(SourceApplication{c.bundle, pid});
    }
    paste.circuits().open(pid);
    auto events_before = desktop.posted_events().size();
    auto r = run(c.text);
    EXPECT_EQ(r.method, PasteMethod::ClipboardOnly) << c.name;
    EXPECT_EQ(r.message, "Text copied to clipboard") << c.name;
    EXPECT_EQ(desktop.posted_events().size(), events_before) << c.name;
    EXPECT_EQ(desktop.field_text(pid), "") << c.name;
    if (other) {
      EXPECT_EQ(desktop.field_text(*other), "") << c.name;
    }
    EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), c.text) << c.name;
    state.source_application.set(std::nullopt);
    desktop.quit(pid);
    if (other) desktop.quit(*other);
  }
}

TEST_F(TargetPreparationTest, OnlyThisProgramAsTargetPastesNowhere) {
  // The paste was asked for from this program's own window and nothing else was recorded: the
  // application that happens to be in front is not pasted into.
  auto editor = app("com.apple.TextEdit", "TextEdit");
  record(desktop.own_pid(), std::string(platform::kOwnBundleId), "Tivro", kNow);
  auto r = run("kept for a manual paste");
  EXPECT_EQ(r.method, PasteMethod::ClipboardOnly);
  EXPECT_TRUE(r.target_is_self);
  EXPECT_TRUE(desktop.posted_events().empty());
  EXPECT_EQ(desktop.field_text(editor), "");
  EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "kept for a manual paste");
}

TEST_F(TargetPreparationTest, ResolvedTargetIsCheckedForBlocksItself) {
  // The check started early looked at the recorded application; the resolved one is another, so it
  // is checked on its own before anything goes to it.
  struct Case {
    const char* name;
    bool secure;
  };
  for (auto c : {Case{"secure field", true}, Case{"plain field", false}}) {
    auto recorded = launch("com.apple.Notes", "Notes");
    auto source = app("com.bank.app", "Bank", {.secure_field = c.secure});
    record(recorded, "com.apple.Notes", "Notes", kNow);
    state.source_application.set(SourceApplication{"com.bank.app", source});
    desktop.user_copy(user_clipboard());
    cards.clear();
    auto r = run("account 1234");
    if (c.secure) {
      EXPECT_EQ(r.method, PasteMethod::Blocked) << c.name;
      ASSERT_EQ(cards.size(), 1u) << c.name;
      EXPECT_EQ(cards[0].reason, BlockReason::SecureField) << c.name;
      EXPECT_EQ(desktop.field_text(source), "") << c.name;
    } else {
      EXPECT_EQ(r.method, PasteMethod::AutoPaste) << c.name;
      EXPECT_EQ(r.verified, true) << c.name;
      EXPECT_EQ(desktop.field_text(source), "account 1234") << c.name;
      EXPECT_EQ(desktop.items(), user_clipboard()) << c.name;
    }
    EXPECT_EQ(desktop.field_text(recorded), "") << c.name;
    state.source_application.set(std::nullopt);
    desktop.quit(recorded);
    desktop.quit(source);
  }
}

TEST_F(TargetPreparationTest, SlackMentionsAreTypedOnlyWithAllThreeSwitches) {
  struct Case {
    const char* name;
    bool workspace;
    bool slack_auto_tag;
    bool typed;
  };
  for (auto c : {Case{"all on", true, true, true}, Case{"workspace off", false, true, false},
                 Case{"slack tagging off", true, false, false}}) {
    state.workspace_indexing_enabled = c.workspace;
    state.slack_auto_tag_enabled = c.slack_auto_tag;
    auto pid = app("com.tinyspeck.slackmacgap", "Slack");
    auto tabs_before = tabs();
    auto r = run("thanks @ann see #general");
    EXPECT_EQ(r.method, PasteMethod::AutoPaste) << c.name;
    EXPECT_EQ(tabs() - tabs_before, c.typed ? 2u : 0u) << c.name;
    auto field = desktop.field_text(pid);
    if (c.typed) {
      EXPECT_NE(field.find("@ann"), std::string::npos) << c.name << ": " << field;
      EXPECT_NE(field.find("#general"), std::string::npos) << c.name << ": " << field;
    } else {
      EXPECT_EQ(field, "thanks @ann see #general") << c.name;
    }
    desktop.quit(pid);
  }
}

}  // namespace
}  // namespace tivro::pasteboard

namespace tivro::pasteboard {
namespace {

TEST_F(TargetPreparationTest, TypingThatBreaksOffIsNotFollowedByAPasteOfTheWholeText) {
  struct Case {
    const char* name;
    int events_that_go_out;  // key events posted before the keyboard stops taking them
    const char* field;
    PasteMethod method;
  };
  std::vector<Case> cases = {
      // "open " went out as one typed chunk (key down and up): pasting now would repeat it.
      {"after the first words", 2, "open ", PasteMethod::ClipboardOnly},
      // Nothing reached the field: the other ways still deliver the text once.
      {"at the first key", 0, "open @main.cpp", PasteMethod::AutoPaste},
  };
  for (const auto& c : cases) {
    auto pid = app(kCursor, "Cursor");
    desktop.set_event_failure(
        [n = 0, limit = c.events_that_go_out](const platform::KeyEvent&) mutable { return ++n > limit; });
    auto r = run("open @main.cpp");
    desktop.set_event_failure({});
    EXPECT_EQ(desktop.field_text(pid), c.field) << c.name;
    EXPECT_EQ(r.method, c.method) << c.name;
    if (c.method == PasteMethod::ClipboardOnly) {
      EXPECT_EQ(r.message, "Text copied to clipboard") << c.name;
      EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), "open @main.cpp") << c.name;
    }
    desktop.quit(pid);
  }
}

}  // namespace
}  // namespace tivro::pasteboard

namespace tivro::pasteboard {
namespace {

TEST_F(TargetPreparationTest, UserSwitchingAppsWhileTheTextBoxIsFocusedStopsPasteAndTyping) {
  struct Case {
    const char* name;
    std::string bundle;
    std::string text;
  };
  for (const auto& c : {Case{"keystroke paste", "com.apple.TextEdit", "plain words"},
                        Case{"typing", kCursor, "open @main.cpp"}}) {
    auto pid = app(c.bundle, "Target");
    auto other = launch("com.apple.Notes", "Notes");
    desktop.set_focused_element(add_button(pid));
    // The user clicks into another application just as the focus moves to the text box.
    desktop.after_attribute_set([&, pid, other](const platform::AxElement& e, std::string_view attribute) {
      if (e.pid == pid && attribute == "AXFocused") desktop.set_frontmost(other);
    });
    auto events_before = desktop.posted_events().size();
    auto r = run(c.text);
    desktop.after_attribute_set({});
    EXPECT_EQ(r.method, PasteMethod::ClipboardOnly) << c.name;
    EXPECT_EQ(desktop.posted_events().size(), events_before) << c.name;
    EXPECT_EQ(desktop.field_text(pid), "") << c.name;
    EXPECT_EQ(desktop.field_text(other), "") << c.name;
    EXPECT_EQ(*paste.clipboard_access().read_from_clipboard(), c.text) << c.name;
    desktop.quit(pid);
    desktop.quit(other);
  }
}

}  // namespace
}  // namespace tivro::pasteboard
