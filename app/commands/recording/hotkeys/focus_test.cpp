#include "app/commands/recording/hotkeys/focus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/sim_clock.h"

namespace tivro::commands::recording::hotkeys {
namespace {

using namespace std::chrono_literals;

class FakeFocus final : public FocusSurface {
 public:
  std::optional<SourceApp> source;
  std::optional<std::int32_t> external;
  std::atomic<std::int32_t> frontmost{0};
  bool window = true;
  bool visible = true;
  std::atomic<bool> focused{false};
  bool focus_fails = false;
  std::atomic<int> focus_requests{0};
  std::atomic<int> window_queries{0};

  std::optional<SourceApp> source_app() override { return source; }
  std::optional<std::int32_t> current_frontmost_pid() override { return frontmost.load(); }
  std::optional<std::int32_t> last_external_frontmost_pid() override { return external; }
  bool is_own_bundle_id(std::string_view id) override { return id == "app.tivro.desktop"; }
  bool focused_snapshot_likely_unavailable(const std::optional<std::string>& bundle,
                                           const std::optional<std::string>&) override {
    return bundle == "com.google.Chrome";
  }
  bool main_window_exists() override {
    ++window_queries;
    return window;
  }
  std::expected<bool, std::string> main_window_visible() override { return visible; }
  std::expected<bool, std::string> main_window_focused() override { return focused.load(); }
  std::expected<void, std::string> show_main_window() override { return {}; }
  std::expected<void, std::string> focus_main_window() override {
    ++focus_requests;
    if (focus_fails) return std::unexpected(std::string("no window"));
    return {};
  }
};

TEST(FocusPredicates, RefreshOnlyForAnExternalSourceOrAVerifiedExternalPaste) {
  FakeFocus f;
  EXPECT_TRUE(should_refresh_focus_after_hotkey_start(f, true, false, "com.apple.TextEdit"));
  EXPECT_FALSE(should_refresh_focus_after_hotkey_start(f, false, false, "com.apple.TextEdit"));
  EXPECT_FALSE(should_refresh_focus_after_hotkey_start(f, true, true, "com.apple.TextEdit"));
  EXPECT_FALSE(should_refresh_focus_after_hotkey_start(f, true, false, std::nullopt));
  EXPECT_FALSE(should_refresh_focus_after_hotkey_start(f, true, false, "app.tivro.desktop"));

  pasteboard::PasteResult r;
  r.success = true;
  r.method = pasteboard::PasteMethod::AutoPaste;
  r.verified = true;
  r.bundle_id = "com.apple.TextEdit";
  EXPECT_TRUE(should_refresh_focus_after_external_autopaste(f, r));
  r.bundle_id = "com.google.Chrome";
  EXPECT_FALSE(should_refresh_focus_after_external_autopaste(f, r));
  r.bundle_id = "com.apple.TextEdit";
  r.verified = std::nullopt;
  EXPECT_FALSE(should_refresh_focus_after_external_autopaste(f, r));
  r.verified = true;
  r.method = pasteboard::PasteMethod::ClipboardOnly;
  EXPECT_FALSE(should_refresh_focus_after_external_autopaste(f, r));

  EXPECT_TRUE(resolve_prefer_internal_target(f, true));
  EXPECT_EQ(f.window_queries.load(), 0);
  EXPECT_FALSE(resolve_prefer_internal_target(f, false));  // visible but not focused
  f.focused = true;
  EXPECT_TRUE(resolve_prefer_internal_target(f, false));
}

TEST(FocusSettle, ReturnsAtOnceWhenInPlaceAndGivesUpAfter120Ms) {
  core::SimClock clock;
  const auto t0 = clock.now();
  FakeFocus f;
  f.source = SourceApp{"com.apple.TextEdit", 42};
  f.frontmost = 42;
  settle_focus_after_restore(f, clock);
  EXPECT_EQ(clock.now() - t0, 0ns);

  f.frontmost = 7;
  auto waiting = std::async(std::launch::async, [&] { settle_focus_after_restore(f, clock); });
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(kFocusSettlePoll);
  }
  waiting.get();
  EXPECT_EQ(clock.now() - t0, 120ms);

  // The program's own window as source: the last external application is the target.
  f.source = SourceApp{"app.tivro.desktop", 1};
  f.external = 7;
  settle_focus_after_restore(f, clock);
  EXPECT_EQ(clock.now() - t0, 120ms);
}

TEST(MainWindowFocus, DoesNotWaitWhenTheRequestFailsAndStopsOnceFocused) {
  core::SimClock clock;
  const auto t0 = clock.now();
  FakeFocus f;
  f.focus_fails = true;
  focus_main_window_for_internal_target(f, clock);
  EXPECT_EQ(f.focus_requests.load(), 1);
  EXPECT_EQ(clock.now() - t0, 0ns);

  f.focus_fails = false;
  auto waiting = std::async(std::launch::async, [&] { focus_main_window_for_internal_target(f, clock); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(kMainWindowFocusPoll);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  f.focused = true;
  clock.advance(kMainWindowFocusPoll);
  waiting.get();
  EXPECT_EQ(clock.now() - t0, 24ms);
}

}  // namespace
}  // namespace tivro::commands::recording::hotkeys
