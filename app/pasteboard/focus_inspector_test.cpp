#include "app/pasteboard/focus_inspector.h"

#include <gtest/gtest.h>

namespace tivro::pasteboard::focus_inspector {
namespace {

TEST(IsAppBundleId, OnlyTheProgramsOwnIdCounts) {
  struct Case {
    const char* id;
    bool own;
  };
  for (auto c :
       {Case{"com.tivro.desktop", true}, Case{"  COM.Tivro.Desktop\n", true}, Case{"", false},
        Case{"   ", false}, Case{"com.example.tivro", false}, Case{"com.tivro.desktop.helper", false}}) {
    EXPECT_EQ(is_app_bundle_id(c.id), c.own) << '"' << c.id << '"';
  }
}

}  // namespace
}  // namespace tivro::pasteboard::focus_inspector

#include "app/platform/sim_desktop.h"
#include "tests/support/sim_pump.h"

namespace tivro::pasteboard::focus_inspector {
namespace {

using namespace std::chrono_literals;

class FocusInspectorTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::SimClock> sim = std::make_shared<core::SimClock>();
  testing::DeadlineClock clock{sim};
  core::Runtime runtime{clock};
  platform::SimDesktop desktop{clock};
  FocusInspector inspector{desktop, desktop, runtime};

  template <class F>
  auto on_clock(F fn) {
    return testing::run_on_sim_clock(clock, std::move(fn), &runtime);
  }
};

TEST_F(FocusInspectorTest, CacheServesTheLastDetectionForTenSecondsAndFreshReadsReplaceIt) {
  auto notes = desktop.launch({.bundle_id = "com.apple.Notes", .name = "Notes"});
  auto mail = desktop.launch({.bundle_id = "com.apple.mail", .name = "Mail"});
  desktop.set_frontmost(notes);
  auto first = on_clock([&] { return inspector.get_frontmost_app_with_suggestion(); });
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->process_id, notes);
  EXPECT_EQ(first->bundle_id, "com.apple.Notes");
  EXPECT_EQ(first->detected_at, 1'750'000'000u);

  desktop.set_frontmost(mail);
  sim->advance(9'999ms);
  auto cached = on_clock([&] { return inspector.get_frontmost_app_with_suggestion(); });
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->process_id, notes);  // the earlier detection, with its own time
  EXPECT_EQ(cached->detected_at, 1'750'000'000u);

  sim->advance(1ms);
  auto expired = on_clock([&] { return inspector.get_frontmost_app_with_suggestion(); });
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->process_id, mail);
  EXPECT_EQ(expired->detected_at, 1'750'000'010u);

  desktop.set_frontmost(notes);
  auto fresh = on_clock([&] { return inspector.get_frontmost_app_with_suggestion_fresh(); });
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->process_id, notes);
  auto after_fresh = on_clock([&] { return inspector.get_frontmost_app_with_suggestion(); });
  EXPECT_EQ(after_fresh->process_id, notes);
}

TEST_F(FocusInspectorTest, FrontmostApplicationReadings) {
  struct Case {
    const char* name;
    std::optional<platform::SimAppSpec> front;
    std::string answer;  // bundle id, or the error text
    bool ok;
  };
  std::vector<Case> cases = {
      {"ordinary", platform::SimAppSpec{.bundle_id = "com.apple.Notes", .name = "Notes"}, "com.apple.Notes",
       true},
      {"no bundle id", platform::SimAppSpec{.bundle_id = "", .name = "Ärzte Tool"}, "unknown.ärzte tool",
       true},
      {"no name", platform::SimAppSpec{.bundle_id = "com.example.nameless", .name = ""}, "Empty app name",
       false},
      {"nothing in front", std::nullopt, "No frontmost application found", false},
  };
  for (const auto& c : cases) {
    if (c.front)
      desktop.set_frontmost(desktop.launch(*c.front));
    else
      desktop.quit(*desktop.frontmost_pid());
    auto r = on_clock([&] { return inspector.get_frontmost_app_with_suggestion_fresh(); });
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? r->bundle_id : r.error().message, c.answer) << c.name;
  }
}

TEST_F(FocusInspectorTest, FocusedWindowTitle) {
  auto pid = desktop.launch({.bundle_id = "com.todesktop.230313mzl4w4u92",
                             .name = "Cursor",
                             .windows = {"main.cpp — tivro", "Settings"}});
  desktop.set_frontmost(pid);
  EXPECT_EQ(on_clock([&] { return inspector.read_focused_window_title(); }), "main.cpp — tivro");

  // The focus moves into the second window: its title is the focused one.
  auto box = desktop.add_node(*desktop.window(pid, 1), "AXTextField", {{"AXValue", std::string()}});
  desktop.set_focused_element(box);
  EXPECT_EQ(on_clock([&] { return inspector.read_focused_window_title(); }), "Settings");

  auto untitled = desktop.launch({.bundle_id = "com.example.blank", .name = "Blank", .windows = {""}});
  desktop.set_frontmost(untitled);
  auto empty = on_clock([&] { return inspector.read_focused_window_title(); });
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Empty window title");

  auto windowless = desktop.launch({.bundle_id = "com.example.agent", .name = "Agent", .windows = {}});
  desktop.set_frontmost(windowless);
  EXPECT_FALSE(on_clock([&] { return inspector.read_focused_window_title(); }));

  auto stuck = desktop.launch({.bundle_id = "com.example.stuck", .name = "Stuck"});
  desktop.set_app_behaviour(stuck, {.unresponsive = true});
  desktop.set_frontmost(stuck);
  EXPECT_FALSE(on_clock([&] { return inspector.read_focused_window_title(); }));
}

}  // namespace
}  // namespace tivro::pasteboard::focus_inspector
