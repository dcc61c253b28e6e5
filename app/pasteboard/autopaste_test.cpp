#include "app/pasteboard/autopaste.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "app/platform/sim_desktop.h"
#include "tests/support/sim_pump.h"

namespace tivro::pasteboard::autopaste {
namespace {

using namespace std::chrono_literals;
namespace kc = platform::key_code;
using platform::KeyEvent;
constexpr auto Cmd = platform::kEventFlagCommand;
constexpr auto Shift = platform::kEventFlagShift;
constexpr auto Combined = platform::EventSourceState::CombinedSession;
constexpr auto Hid = platform::EventSourceState::HidSystem;

class AutopasteTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> sim = std::make_shared<core::SimClock>();
  testing::DeadlineClock clock{sim};
  platform::SimDesktop desktop{clock};
  paste_consumption::PasteConsumption consumption{sim};
  Autopaste autopaste{desktop, clock, consumption};
  std::int32_t editor = desktop.launch({.bundle_id = "com.microsoft.VSCode", .name = "Code"});

  void SetUp() override {
    desktop.set_frontmost(editor);
    desktop.write_items({platform::ClipboardItem::text("clip")});
  }
  template <class F>
  auto run(F f) {
    return testing::run_on_sim_clock(clock, std::move(f));
  }
  std::chrono::milliseconds elapsed(core::Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(sim->now() - start);
  }
};

TEST_F(AutopasteTest, RobustSequenceToProcessPastesAndReleasesCommandEverywhere) {
  auto start = sim->now();
  ASSERT_TRUE(run([&] { return autopaste.send_paste_keystroke_to_pid(editor); }));
  EXPECT_EQ(desktop.field_text(editor), "clip");
  EXPECT_EQ(desktop.posted_events(), (std::vector<KeyEvent>{{kc::kCommand, false, 0, Combined},
                                                            {kc::kCommand, true, 0, Combined},
                                                            {kc::kV, true, Cmd, Combined},
                                                            {kc::kV, false, Cmd, Combined},
                                                            {kc::kCommand, false, 0, Combined},
                                                            {kc::kCommand, false, 0, Combined},
                                                            {kc::kCommand, false, 0, Hid}}));
  EXPECT_EQ(elapsed(start), 44ms);
  EXPECT_TRUE(consumption.last_paste_keystroke_at());
}

TEST_F(AutopasteTest, FastSequenceTiming) {
  auto start = sim->now();
  ASSERT_TRUE(run([&] { return autopaste.send_paste_keystroke_to_pid_fast(editor); }));
  EXPECT_EQ(desktop.field_text(editor), "clip");
  EXPECT_EQ(elapsed(start), 9ms);
}

TEST_F(AutopasteTest, CommandUpFailureAtStartIsIgnoredAtEndIsNot) {
  int command_ups = 0;
  desktop.set_event_failure(
      [&](const KeyEvent& e) { return e.key_code == kc::kCommand && !e.key_down && ++command_ups == 1; });
  ASSERT_TRUE(run([&] { return autopaste.send_paste_keystroke(); }));
  EXPECT_EQ(desktop.field_text(editor), "clip");

  command_ups = -100;
  desktop.set_event_failure(
      [&](const KeyEvent& e) { return e.key_code == kc::kCommand && !e.key_down && ++command_ups > -99; });
  auto r = run([&] { return autopaste.send_paste_keystroke(); });
  EXPECT_EQ(r.error(), (PasteError{PasteErrorKind::KeyEvent, "Failed to create Command key up event"}));

  desktop.set_event_failure([](const KeyEvent& e) { return e.key_code == kc::kV; });
  EXPECT_EQ(run([&] { return autopaste.send_paste_keystroke_to_pid(editor); }).error().message,
            "Failed to create key down event");
}

// A platform exception on the opening Command-up is no failed event to step over: the sequence ends.
TEST_F(AutopasteTest, PlatformRaiseOnTheOpeningCommandUpEndsTheSequence) {
  const std::pair<const char*, std::function<Result()>> sends[] = {
      {"robust", [&] { return autopaste.send_paste_keystroke(); }},
      {"fast to pid", [&] { return autopaste.send_paste_keystroke_to_pid_fast(editor); }}};
  for (const auto& [name, send] : sends) {
    desktop.raise_on_next_call();
    auto r = run(send);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), (PasteError{PasteErrorKind::Raised, "platform object runtime raised an exception"}))
        << name;
    EXPECT_TRUE(desktop.posted_events().empty()) << name;
    EXPECT_EQ(desktop.field_text(editor), "") << name;
  }
}

TEST_F(AutopasteTest, GuardedPasteAbandonsWhenConditionTurnsFalse) {
  int checks = 0;
  auto r = run([&] { return autopaste.send_guarded_paste_keystroke([&] { return ++checks < 2; }); });
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(desktop.field_text(editor), "");
  auto events = desktop.posted_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back(), (KeyEvent{kc::kCommand, false, 0, Combined}));
  auto ok = run([&] { return autopaste.send_guarded_paste_keystroke([] { return true; }); });
  EXPECT_TRUE(*ok);
  EXPECT_EQ(desktop.field_text(editor), "clip");
}

TEST_F(AutopasteTest, ModifierRelease) {
  run([&] { autopaste.release_modifier_keys(); });
  auto events = desktop.posted_events();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[1], (KeyEvent{kc::kShift, false, 0, Combined}));
  EXPECT_EQ(events[7], (KeyEvent{kc::kControl, false, 0, Hid}));
}

TEST_F(AutopasteTest, TypingByKeysAndFast) {
  ASSERT_TRUE(run([&] { return autopaste.type_text_by_keys("aA@é"); }));
  auto events = desktop.posted_events();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0], (KeyEvent{0, true, 0, Combined}));
  EXPECT_EQ(events[2], (KeyEvent{0, true, Shift, Combined}));
  EXPECT_EQ(events[4], (KeyEvent{0, true, 0, Hid, "@"}));
  EXPECT_EQ(events[6], (KeyEvent{0, true, 0, Hid, "é"}));
  EXPECT_EQ(desktop.field_text(editor), "aA@é");

  ASSERT_TRUE(autopaste.type_text_fast(""));
  EXPECT_EQ(desktop.posted_events().size(), 8u);
  // 44 characters with an emoji (two UTF-16 units) on a chunk border go out as three events.
  std::string text = std::string(19, 'x') + "😀" + std::string(24, 'y');
  ASSERT_TRUE(autopaste.type_text_fast(text));
  events = desktop.posted_events();
  ASSERT_EQ(events.size(), 14u);
  EXPECT_EQ(events[8].unicode, std::string(19, 'x'));
  EXPECT_EQ(events[10].unicode, "😀" + std::string(18, 'y'));
  EXPECT_EQ(desktop.field_text(editor), "aA@é" + text);
}

TEST(TagSpacing, NextSpacing) {
  EXPECT_EQ(next_spacing("@a.cpp", 6), (std::pair<bool, std::size_t>{false, 6}));
  EXPECT_EQ(next_spacing("@a.cpp, x", 6), (std::pair<bool, std::size_t>{true, 6}));
  EXPECT_EQ(next_spacing("@a.cpp x", 6), (std::pair<bool, std::size_t>{true, 7}));
  EXPECT_EQ(next_spacing("@a.cpp\tx", 6), (std::pair<bool, std::size_t>{true, 7}));
  EXPECT_EQ(next_spacing("@a.cpp\nx", 6), (std::pair<bool, std::size_t>{false, 6}));
  EXPECT_EQ(next_spacing("é", 1), (std::pair<bool, std::size_t>{false, 1}));
  EXPECT_EQ(prefix_for_tag(""), "@");
  EXPECT_EQ(prefix_for_tag("#general"), "#");
}

TEST_F(AutopasteTest, TypingAutomationCases) {
  struct Case {
    std::string text;
    TypeWithTabsOptions options;
    std::function<bool(const KeyEvent&)> failing;
    std::string field;
    TagsTyped result;
  };
  auto tab_fails = [](const KeyEvent& e) { return e.key_code == kc::kTab; };
  int tabs = 0;
  auto first_tab_fails = [&tabs](const KeyEvent& e) {
    return e.key_code == kc::kTab && e.key_down && ++tabs == 1;
  };
  auto tab_and_return_fail = [](const KeyEvent& e) {
    return e.key_code == kc::kTab || e.key_code == kc::kReturn;
  };
  const std::vector<Case> cases = {
      {"no tags here", {}, {}, "", {0, 0}},
      {"@main.cpp", {}, {}, "@main.cpp", {1, 1}},
      {"see @main.cpp, then", {}, {}, "see @main.cpp , then", {1, 1}},
      {"see @main.cpp now", {}, {}, "see @main.cpp now", {1, 1}},
      {"see @main.cpp\nnext", {}, {}, "see @main.cpp\nnext", {1, 1}},
      {"see @main.cpp, then", {.skip_forced_space = true}, {}, "see @main.cpp, then", {1, 1}},
      {"@a.cpp and @b.cpp", {.return_fallback = true}, tab_fails, "@a.cpp and @b.cpp", {2, 2}},
      {"@a.cpp and @b.cpp", {.return_fallback = true}, tab_and_return_fail, "@a.cpp and @b.cpp", {2, 0}},
      {"@a.cpp x", {.retry_tab = true}, first_tab_fails, "@a.cpp x", {1, 1}},
      {"mail ann@example.com", {}, {}, "", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tabs = 0;
    desktop.set_field_text(editor, "");
    desktop.set_event_failure(c.failing);
    auto r = run([&] { return autopaste.simulate_type_with_tabs(c.text, c.options); });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.result);
    EXPECT_EQ(desktop.field_text(editor), c.field);
  }
}

TEST_F(AutopasteTest, TypingAutomationWaitsThePerApplicationDelays) {
  auto start = sim->now();
  TypeWithTabsOptions o{.pre_name_delay_ms = 150, .post_name_delay_ms = 900, .post_tab_settle_ms = 300};
  ASSERT_TRUE(run([&] { return autopaste.simulate_type_with_tabs("@a.cc", o); }));
  // prefix 2 ms, 150, name 4 chars x 2 ms, 900, Tab 15 ms, 300
  EXPECT_EQ(elapsed(start), 1375ms);
}

}  // namespace
}  // namespace tivro::pasteboard::autopaste
