#include "app/commands/recording/hotkeys/focus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>

#include "core/runtime.h"
#include "core/sim_clock.h"
#include "tests/support/advance_clock.h"
#include "tests/support/log_capture.h"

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
  std::expected<bool, RecordingError> main_window_visible() override { return visible; }
  std::expected<bool, RecordingError> main_window_focused() override { return focused.load(); }
  std::expected<void, RecordingError> show_main_window() override { return {}; }
  std::expected<void, RecordingError> focus_main_window() override {
    ++focus_requests;
    if (focus_fails) return core::fail(RecordingErrorKind::Interface, "no window");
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
  ASSERT_TRUE(tivro::testing::advance_parked(clock, kFocusSettlePoll, 15));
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

// Records the order of the queries; a window is queried only when it exists.
class FakeCheckpointSurface final : public FocusCheckpointSurface {
 public:
  std::optional<CheckpointSourceApp> source;
  std::optional<std::int32_t> frontmost;
  std::map<std::string, std::pair<std::expected<bool, RecordingError>, std::expected<bool, RecordingError>>,
           std::less<>>
      windows;  // label -> (visible, focused)
  std::vector<std::string> calls;

  std::optional<CheckpointSourceApp> source_app_info() override {
    calls.push_back("source");
    return source;
  }
  std::optional<std::int32_t> current_frontmost_pid() override {
    calls.push_back("frontmost");
    return frontmost;
  }
  bool window_exists(std::string_view label) override {
    calls.push_back("exists:" + std::string(label));
    return windows.contains(label);
  }
  std::expected<bool, RecordingError> window_visible(std::string_view label) override {
    calls.push_back("visible:" + std::string(label));
    return windows.find(label)->second.first;
  }
  std::expected<bool, RecordingError> window_focused(std::string_view label) override {
    calls.push_back("focused:" + std::string(label));
    return windows.find(label)->second.second;
  }
};

class FakeReader final : public FocusReader {
 public:
  FocusCheckpointRead result;
  std::vector<std::string>* calls = nullptr;
  FocusCheckpointRead read_focus_checkpoint() override {
    if (calls) calls->push_back("read");
    return result;
  }
};

TEST(FocusCheckpoint, RecordsTheWholePictureInItsFixedOrder) {
  FakeCheckpointSurface surface;
  FakeReader reader;
  reader.calls = &surface.calls;

  // Nothing known: no source, no windows, an accessibility read that failed.
  reader.result.raw_error = "AX: failed to create system element";
  auto bare = read_focus_checkpoint_record(surface, reader, "toggle-start-before-start-recording", false);
  EXPECT_EQ(surface.calls, (std::vector<std::string>{"source", "frontmost", "exists:recording-overlay",
                                                     "exists:main", "read"}));
  const auto bare_json = to_json(bare);
  std::vector<std::string> keys;
  for (const auto& [key, value] : bare_json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"checkpoint",
                                            "prefer_internal_target",
                                            "source_bundle",
                                            "source_pid",
                                            "current_frontmost_pid",
                                            "ax_frontmost_pid",
                                            "ax_focused_pid",
                                            "ax_focused_role",
                                            "ax_focused_subrole",
                                            "capture_element_id",
                                            "capture_role",
                                            "capture_method",
                                            "capture_attr",
                                            "selection_start",
                                            "selection_length",
                                            "value_len",
                                            "raw_error",
                                            "capture_error",
                                            "overlay_visible",
                                            "overlay_focused",
                                            "main_visible",
                                            "main_focused"}));
  for (const char* absent : {"source_bundle", "source_pid", "current_frontmost_pid", "overlay_visible",
                             "overlay_focused", "main_visible", "main_focused", "capture_error"}) {
    EXPECT_TRUE(bare_json[absent].is_null()) << absent;
  }
  EXPECT_EQ(bare_json["raw_error"], "AX: failed to create system element");

  // Everything known, with one failed window query that leaves only that field absent.
  surface.calls.clear();
  surface.source = CheckpointSourceApp{"com.apple.TextEdit", 42};
  surface.frontmost = 42;
  surface.windows["main"] = {true, core::fail(RecordingErrorKind::Interface, "window gone")};
  surface.windows["recording-overlay"] = {false, false};
  reader.result = {};
  reader.result.ax_focused_pid = 42;
  reader.result.ax_focused_role = "AXTextArea";
  reader.result.selection_start = 5;
  auto full = read_focus_checkpoint_record(surface, reader, "toggle-stop-before-paste", true);
  EXPECT_EQ(surface.calls, (std::vector<std::string>{"source", "frontmost", "exists:recording-overlay",
                                                     "visible:recording-overlay", "focused:recording-overlay",
                                                     "exists:main", "visible:main", "focused:main", "read"}));
  FocusCheckpointRecord expected;
  expected.checkpoint = "toggle-stop-before-paste";
  expected.prefer_internal_target = true;
  expected.source_bundle = "com.apple.TextEdit";
  expected.source_pid = 42;
  expected.current_frontmost_pid = 42;
  expected.focus = reader.result;
  expected.overlay_visible = false;
  expected.overlay_focused = false;
  expected.main_visible = true;
  EXPECT_EQ(full, expected);
}

TEST(FocusCheckpoint, InlineAndDetachedCheckpointsWriteTheSameRecord) {
  tivro::testing::LogCapture logs;
  core::SimClock clock;
  core::Runtime runtime(clock);
  auto surface = std::make_shared<FakeCheckpointSurface>();
  auto reader = std::make_shared<FakeReader>();
  surface->source = CheckpointSourceApp{"com.apple.Notes", 7};

  FocusCheckpointLogger checkpoints(runtime, surface, reader);
  checkpoints.log_focus_snapshot("toggle-start-after-start-repair", false, false);
  checkpoints.log_focus_snapshot("toggle-stop-after-paste", true, true);
  runtime.shutdown();  // drains the blocking pool

  std::vector<std::string> records;
  for (const auto& line : logs.of("tivro::commands::recording::hotkeys")) {
    if (line.find("macOS focus checkpoint") != std::string::npos) records.push_back(line);
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(
      records[0].starts_with("info|macOS focus checkpoint checkpoint=\"toggle-start-after-start-repair\" "
                             "prefer_internal_target=false "
                             "source_bundle=\"com.apple.Notes\" source_pid=7 current_frontmost_pid=null"))
      << records[0];
  EXPECT_TRUE(records[1].starts_with(
      "info|macOS focus checkpoint checkpoint=\"toggle-stop-after-paste\" prefer_internal_target=true"))
      << records[1];
  EXPECT_TRUE(records[1].ends_with("main_visible=null main_focused=null")) << records[1];
}

}  // namespace
}  // namespace tivro::commands::recording::hotkeys
