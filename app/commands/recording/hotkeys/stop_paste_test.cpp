#include "app/commands/recording/hotkeys/stop_paste.h"

#include <gtest/gtest.h>

#include <future>

#include "core/sim_clock.h"
#include "tests/support/advance_clock.h"
#include "tests/support/hotkey_doubles.h"
#include "tests/support/log_capture.h"

namespace tivro::commands::recording::hotkeys {
namespace {

using Strings = std::vector<std::string>;
using pasteboard::PasteMethod;
using pasteboard::PasteResult;

template <class T>
core::Task<T> finished(T value) {
  auto state = std::make_shared<core::detail::TaskState<T>>();
  state->set(std::move(value));
  return core::Task<T>(state);
}
template <class T>
core::Task<T> hanging() {
  return core::Task<T>(std::make_shared<core::detail::TaskState<T>>());
}

// Runs `fn` on its own thread and moves the simulated clock on in 5 ms steps whenever it waits. After
// each step the thread gets a moment to leave a finished wait, so time overshoots by a step or so at
// most; the assertions on durations allow for that.
template <class F>
auto drive(core::SimClock& clock, F fn) {
  return tivro::testing::run_advancing(clock, {.step = std::chrono::milliseconds(5)}, std::move(fn));
}
constexpr auto kSlack = std::chrono::milliseconds(30);

enum class Script { Ok, Hang, Fail };

class FakeDelivery final : public StopDeliveryServices {
 public:
  explicit FakeDelivery(core::SimClock& clock) : clock_(clock) {}
  Script restore = Script::Ok, paste = Script::Ok;
  PasteResult result;
  std::optional<std::string> settings_error;
  Strings calls;
  std::optional<core::Clock::time_point> released_at, pasted_at;
  std::optional<StopPasteRequest> request;

  FocusTask restore_focus_to_source_app() override {
    calls.push_back("restore");
    if (restore == Script::Hang) return hanging<std::expected<void, RecordingError>>();
    if (restore == Script::Fail)
      return finished<std::expected<void, RecordingError>>(
          core::fail(RecordingErrorKind::Interface, "denied"));
    return finished<std::expected<void, RecordingError>>({});
  }
  void release_modifier_keys() override {
    calls.push_back("release");
    if (!released_at) released_at = clock_.now();
  }
  std::uint64_t next_paste_sequence() override { return ++sequence; }
  PasteTask paste_transcript(StopPasteRequest r) override {
    calls.push_back("paste");
    return answer(std::move(r));
  }
  std::expected<void, RecordingError> copy_paste_settings_clipboard_only() override {
    if (settings_error) return core::fail(RecordingErrorKind::Delivery, *settings_error);
    return {};
  }
  PasteTask paste_text_clipboard_only(StopPasteRequest r) override {
    calls.push_back("paste-clipboard-only");
    return answer(std::move(r));
  }
  void log_focus_snapshot(std::string_view label, bool, bool detached) override {
    calls.push_back(std::string(label) + (detached ? ":detached" : ""));
  }

 private:
  PasteTask answer(StopPasteRequest r) {
    pasted_at = clock_.now();
    request = std::move(r);
    using R = std::expected<PasteResult, RecordingError>;
    if (paste == Script::Hang) return hanging<R>();
    if (paste == Script::Fail) return finished<R>(core::fail(RecordingErrorKind::Delivery, "target refused"));
    return finished<R>(result);
  }
  core::SimClock& clock_;
  std::uint64_t sequence = 41;
};

class QuietFocus final : public FocusSurface {
 public:
  bool snapshot_unreliable = false;
  std::optional<SourceApp> source_app() override { return std::nullopt; }
  std::optional<std::int32_t> current_frontmost_pid() override { return std::nullopt; }
  std::optional<std::int32_t> last_external_frontmost_pid() override { return std::nullopt; }
  bool is_own_bundle_id(std::string_view) override { return false; }
  bool focused_snapshot_likely_unavailable(const std::optional<std::string>&,
                                           const std::optional<std::string>&) override {
    return snapshot_unreliable;
  }
  bool main_window_exists() override { return false; }
  std::expected<bool, RecordingError> main_window_visible() override { return false; }
  std::expected<bool, RecordingError> main_window_focused() override { return false; }
  std::expected<void, RecordingError> show_main_window() override { return {}; }
  std::expected<void, RecordingError> focus_main_window() override { return {}; }
};

class StopPaste : public ::testing::Test {
 protected:
  StopPaste() {
    tail.app = app;
    tail.write_to_clipboard_contents =
        [this](
            const std::string& text,
            const std::optional<pasteboard::RichClipboardPayload>&) -> std::expected<void, RecordingError> {
      clipboard = text;
      return {};
    };
    tail.broadcast_idle = [] {};
    ctx.services = &services;
    ctx.focus = &focus;
    ctx.tail = &tail;
    ctx.timings = &timings;
    ctx.clock = &clock;
    ctx.stop_start = clock.now();
    ctx.stop_return = clock.now();
    timings.set("{}");
    outcome.final_text = "hello there";
    outcome.language = "en";
  }

  Strings breakdowns() const {
    Strings out;
    for (auto& line : logs.of("tivro::commands::recording::hotkeys")) {
      if (line.find("breakdown") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  tivro::testing::LogCapture logs;
  core::SimClock clock;
  FakeDelivery services{clock};
  QuietFocus focus;
  std::shared_ptr<hotkey::testing::FakeApp> app = std::make_shared<hotkey::testing::FakeApp>();
  StopTailDeps tail;
  StopTimingsRecord timings{"timings"};
  std::optional<std::string> clipboard;
  StopDeliveryContext ctx;
  StopOutcome outcome;
};

// Whatever runs out of time or fails, the text is left on the clipboard, the pages learn why, and the
// stop reports the clipboard-only result instead of failing.
TEST_F(StopPaste, TimeOutsAndFailuresLeaveTheTextOnTheClipboard) {
  struct Case {
    const char* name;
    Script restore, paste;
    const char* phase;
    const char* outcome;
    const char* detail;
    const char* label;
    const char* restore_timing;  // expected in the breakdown record
  };
  const Case cases[] = {
      {"focus restore hangs", Script::Hang, Script::Ok, "focus_restore", "timeout",
       "Focus restore timed out after 1500ms", "(focus restore timed out)",
       R"("focusRestoreOutcome":"timeout")"},
      {"focus restore fails", Script::Fail, Script::Ok, "focus_restore", "error",
       "Focus restore failed: denied", "(focus restore failed)", R"("focusRestoreOutcome":"error")"},
      {"paste hangs", Script::Ok, Script::Hang, "paste_transcript", "timeout",
       "Auto-paste timed out after 3000ms", "(paste timed out)", R"("focusRestoreOutcome":"restored")"},
      {"paste fails", Script::Ok, Script::Fail, "paste_transcript", "error",
       "Auto-paste failed: target refused", "(paste failed)", R"("focusRestoreOutcome":"restored")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services.restore = c.restore;
    services.paste = c.paste;
    services.calls.clear();
    clipboard.reset();
    timings.set("{}");
    const auto before = app->emitted().size();
    auto start = clock.now();
    ctx.stop_start = start;
    auto r = drive(clock, [&] { return deliver_to_external_target(ctx, outcome); });
    ASSERT_TRUE(r.paste);
    EXPECT_FALSE(r.paste_skipped);
    EXPECT_TRUE(r.paste->success);
    EXPECT_EQ(r.paste->method, PasteMethod::ClipboardOnly);
    EXPECT_EQ(clipboard, "hello there");
    EXPECT_EQ(r.breakdown_label, std::string("⏱️ PTT stop→paste breakdown ") + c.label);
    const auto sent = app->emitted();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().first, "recording-stop-tail-diagnostic");
    EXPECT_EQ(sent.back().second["phase"], c.phase);
    EXPECT_EQ(sent.back().second["outcome"], c.outcome);
    EXPECT_EQ(sent.back().second["message"], c.detail);
    ASSERT_FALSE(breakdowns().empty());
    EXPECT_NE(breakdowns().back().find(c.restore_timing), std::string::npos) << breakdowns().back();
    // The limits bound the wait: nothing waits for an abandoned step afterwards.
    const auto took = clock.now() - start;
    if (c.restore == Script::Hang) {
      EXPECT_GE(took, kFocusRestoreLimit);
      EXPECT_LT(took, kFocusRestoreLimit + kSlack);
    }
    if (c.paste == Script::Hang) {
      EXPECT_GE(took, kStopPasteLimit);
      EXPECT_LT(took, kStopPasteLimit + kPrePastePause + 2 * kSlack);
    }
    if (c.restore != Script::Ok) {
      EXPECT_EQ(services.calls, Strings{"restore"});  // no paste after a failed restore
    }
  }
}

TEST_F(StopPaste, PausesLongerForAnApplicationThatWasNotFrontmostAndSkipsThePasteForThePanel) {
  services.result = PasteResult{.success = true, .method = PasteMethod::AutoPaste};
  for (bool frontmost : {true, false}) {
    SCOPED_TRACE(frontmost);
    services.released_at.reset();
    ctx.source_already_frontmost = frontmost;
    auto r = drive(clock, [&] { return deliver_to_external_target(ctx, outcome); });
    ASSERT_TRUE(r.paste);
    const auto pause = *services.pasted_at - *services.released_at;
    EXPECT_GE(pause, frontmost ? kPrePastePauseFrontmost : kPrePastePause);
    EXPECT_LT(pause, frontmost ? kPrePastePause : kPrePastePause + kSlack);
  }
  EXPECT_EQ(services.request->paste_sequence, 43u);  // a new sequence number per paste
  ASSERT_TRUE(services.request->shared_flag);
  EXPECT_FALSE(services.request->shared_flag->load());

  services.calls.clear();
  timings.set("{}");
  ctx.assistant_panel_visible = true;
  auto r = drive(clock, [&] { return deliver_to_external_target(ctx, outcome); });
  EXPECT_TRUE(r.paste_skipped);
  EXPECT_FALSE(r.paste);
  EXPECT_FALSE(clipboard);                                     // the panel pastes by hand: nothing copied
  EXPECT_EQ(services.calls, (Strings{"restore", "release"}));  // focus still restored, modifiers released
  EXPECT_EQ(r.breakdown_label, "⏱️ PTT stop→paste breakdown (paste skipped)");
  EXPECT_NE(breakdowns().back().find(R"("focusRestoreOutcome":"restored")"), std::string::npos);
}

// A verified paste refreshes the focus and starts the follow-ups; an unsuccessful one discards them.
TEST_F(StopPaste, AfterAPasteTheFocusIsRefreshedOnlyOnStrongEvidenceAndFollowUpsRunOnlyOnSuccess) {
  Strings followups;
  auto arm = [&] {
    outcome.after_paste_read = [&](const std::string& text) { followups.push_back("read:" + text); };
    outcome.sent_text_watch = [&](const std::string& id, const std::string& text,
                                  const std::optional<std::string>& bundle) {
      followups.push_back("watch:" + id + ":" + text + ":" + bundle.value_or("none"));
    };
  };
  struct Case {
    const char* name;
    PasteResult result;
    bool unreliable;
    Strings calls;
    Strings followups;
    const char* log;  // the refresh record expected, or empty for none
  };
  const Case cases[] = {
      {"verified autopaste",
       {.success = true,
        .method = PasteMethod::AutoPaste,
        .session_id = "s1",
        .bundle_id = "com.ed",
        .verified = true},
       false,
       {"restore", "release", "paste", "restore", "release", "toggle-stop-after-paste:detached"},
       {"read:hello there", "watch:s1:hello there:com.ed"},
       "Post-paste key focus refresh complete"},
      {"unreliable snapshot",
       {.success = true, .method = PasteMethod::AutoPaste, .verified = true},
       true,
       {"restore", "release", "paste", "release", "toggle-stop-after-paste:detached"},
       {"read:hello there"},  // no session id: no watch
       "Skipping post-paste focus refresh"},
      {"blocked",
       {.success = false, .method = PasteMethod::Blocked, .session_id = "s2"},
       false,
       {"restore", "release", "paste", "release", "toggle-stop-after-paste:detached"},
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services.calls.clear();
    services.result = c.result;
    focus.snapshot_unreliable = c.unreliable;
    followups.clear();
    arm();
    const auto logged = logs.of("tivro::commands::recording::hotkeys").size();
    auto r = drive(clock, [&] { return deliver_to_external_target(ctx, outcome); });
    ASSERT_TRUE(r.paste);
    EXPECT_EQ(r.paste->success, c.result.success);
    EXPECT_EQ(services.calls, c.calls);
    EXPECT_EQ(followups, c.followups);
    EXPECT_FALSE(outcome.after_paste_read);  // taken either way
    auto lines = logs.of("tivro::commands::recording::hotkeys");
    bool refresh_logged = false, expected_logged = false;
    for (auto i = logged; i < lines.size(); ++i) {
      if (lines[i].find("ost-paste") != std::string::npos) refresh_logged = true;
      if (*c.log && lines[i].find(c.log) != std::string::npos) expected_logged = true;
    }
    EXPECT_EQ(refresh_logged, *c.log != '\0');
    EXPECT_EQ(expected_logged, *c.log != '\0');
    EXPECT_FALSE(clipboard);
  }
}

TEST_F(StopPaste, SelfTargetPastesClipboardOnlyWithinTheLimit) {
  services.result = PasteResult{.success = true, .method = PasteMethod::ClipboardOnly};
  auto ok = drive(clock, [&] { return deliver_to_self_target(ctx, outcome); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->breakdown_label, "⏱️ PTT stop→paste breakdown (self-target clipboard-only)");
  EXPECT_EQ(services.calls, Strings{"paste-clipboard-only"});  // no focus restore, no modifier release
  EXPECT_FALSE(services.request->paste_sequence);

  services.paste = Script::Hang;
  auto start = clock.now();
  auto late = drive(clock, [&] { return deliver_to_self_target(ctx, outcome); });
  ASSERT_TRUE(late && late->paste);
  EXPECT_GE(clock.now() - start, kStopPasteLimit);
  EXPECT_LT(clock.now() - start, kStopPasteLimit + kSlack);
  EXPECT_EQ(late->breakdown_label,
            "⏱️ PTT stop→paste breakdown (self-target clipboard-only timed out)");
  EXPECT_EQ(clipboard, "hello there");
  EXPECT_EQ(app->emitted().back().second["message"],
            "Clipboard-only self-target paste timed out after 3000ms");

  services.paste = Script::Fail;
  auto failed = drive(clock, [&] { return deliver_to_self_target(ctx, outcome); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(app->emitted().back().second["outcome"], "fallback_clipboard_only");

  services.settings_error = "paste settings lock poisoned";
  auto poisoned = drive(clock, [&] { return deliver_to_self_target(ctx, outcome); });
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message, "paste settings lock poisoned");
}

}  // namespace
}  // namespace tivro::commands::recording::hotkeys

namespace tivro::commands::recording::hotkeys {
namespace {

// With the clipboard refusing too, the stop still answers, and its result does not claim a delivery.
TEST_F(StopPaste, AFailedClipboardFallbackIsReportedNotHidden) {
  tail.write_to_clipboard_contents =
      [](const std::string&,
         const std::optional<pasteboard::RichClipboardPayload>&) -> std::expected<void, RecordingError> {
    return core::fail(RecordingErrorKind::Delivery, "pasteboard unavailable");
  };
  services.paste = Script::Fail;
  auto r = drive(clock, [&] { return deliver_to_external_target(ctx, outcome); });
  ASSERT_TRUE(r.paste);
  EXPECT_FALSE(r.paste->success);
  EXPECT_EQ(r.paste->message,
            "Auto-paste failed: target refused; clipboard fallback failed: pasteboard unavailable");
  EXPECT_FALSE(r.paste_skipped);
}

}  // namespace
}  // namespace tivro::commands::recording::hotkeys
