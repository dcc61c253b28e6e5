#include "app/commands/recording/hotkeys/stop_diagnostics.h"

#include <gtest/gtest.h>

#include "app/commands/recording/hotkeys/failed_start_reset.h"
#include "tests/support/hotkey_doubles.h"
#include "tests/support/log_capture.h"

namespace tivro::commands::recording::hotkeys {
namespace {

using Strings = std::vector<std::string>;

Strings breakdown_lines(const tivro::testing::LogCapture& logs) {
  Strings out;
  for (auto& line : logs.of("tivro::commands::recording::hotkeys")) {
    if (line.find("breakdown") != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(StopTimings, StagesMergeIntoTheRecordAndTheBreakdownIsLoggedOncePerStop) {
  tivro::testing::LogCapture logs;
  StopTimingsRecord record{"record"};
  note_stop_stage_timings(record, {{"stopAwaitMs", 5}});
  EXPECT_FALSE(record.lock()->has_value());  // never created here

  record.set(R"({"totalStopToTranscriptMs":900,"stopTailMs":120})");
  note_stop_stage_timings(record, {{"prePasteMs", 3}, {"stopAwaitMs", 7}, {"prePasteMs", 4}});
  EXPECT_EQ(**record.lock(),
            R"({"prePasteMs":4,"stopAwaitMs":7,"stopTailMs":120,"totalStopToTranscriptMs":900})");

  StopBreakdown b;
  b.paste_ms = 40;
  b.paste_method = pasteboard::PasteMethod::AutoPaste;
  b.paste_success = true;
  b.paste_verification_mode = "snapshot_compare";
  emit_stop_breakdown(record, "⏱️ PTT stop→paste breakdown", b);
  emit_stop_breakdown(record, "⏱️ PTT stop→paste breakdown (paste failed)", b);
  EXPECT_EQ(
      breakdown_lines(logs),
      Strings{"info|⏱️ PTT stop→paste breakdown timing={\"pasteMethod\":\"AutoPaste\",\"pasteMs\":40,"
              "\"pasteSuccess\":true,\"pasteVerificationMode\":\"snapshot_compare\",\"prePasteMs\":4,"
              "\"stopAwaitMs\":7,\"stopTailMs\":120,\"totalStopToTranscriptMs\":900}"});

  record.set("not json");
  note_stop_stage_timings(record, {{"stopAwaitMs", 1}});
  EXPECT_EQ(**record.lock(), "not json");
  emit_stop_breakdown(record, "⏱️ PTT stop→paste breakdown", {});
  EXPECT_FALSE(record.lock()->has_value());
  EXPECT_EQ(breakdown_lines(logs).size(), 1u);
}

TEST(StopTimings, VerificationModeOnlyForAutoPaste) {
  pasteboard::PasteResult r;
  r.method = pasteboard::PasteMethod::ClipboardOnly;
  r.verified = true;
  EXPECT_EQ(paste_verification_mode_for_result(r), std::nullopt);
  r.method = pasteboard::PasteMethod::AutoPaste;
  r.verified = false;
  EXPECT_EQ(paste_verification_mode_for_result(r), "snapshot_compare");
}

class ClipboardFallback : public ::testing::Test {
 protected:
  ClipboardFallback() {
    deps.app = app;
    deps.write_to_clipboard_contents =
        [this](
            const std::string& text,
            const std::optional<pasteboard::RichClipboardPayload>&) -> std::expected<void, RecordingError> {
      if (clipboard_error) return core::fail(RecordingErrorKind::Delivery, *clipboard_error);
      clipboard = text;
      return {};
    };
    deps.source_bundle_id = [] { return std::optional<std::string>("com.example.editor"); };
    deps.broadcast_idle = [this] { ++idle_broadcasts; };
  }
  std::shared_ptr<hotkey::testing::FakeApp> app = std::make_shared<hotkey::testing::FakeApp>();
  std::optional<std::string> clipboard_error;
  std::string clipboard;
  int idle_broadcasts = 0;
  StopTailDeps deps;
};

TEST_F(ClipboardFallback, LeavesTheTextOnTheClipboardAndTellsThePagesWhy) {
  auto r = copy_transcript_to_clipboard_only(deps, "hello", std::nullopt, "en", std::nullopt, "focus_restore",
                                             "timeout", "focus restore timed out after 1500ms");
  EXPECT_EQ(clipboard, "hello");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.method, pasteboard::PasteMethod::ClipboardOnly);
  EXPECT_EQ(r.message, "Text copied to clipboard");
  EXPECT_EQ(r.bundle_id, "com.example.editor");
  EXPECT_EQ(r.app_name, std::nullopt);
  EXPECT_EQ(r.session_id, std::nullopt);
  EXPECT_EQ(r.language, "en");
  EXPECT_EQ(idle_broadcasts, 1);
  const auto sent = app->emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "recording-stop-tail-diagnostic");
  EXPECT_EQ(
      core::to_json_text(sent[0].second),
      R"({"phase":"focus_restore","outcome":"timeout","message":"focus restore timed out after 1500ms"})");
}

// A failed clipboard write must not be reported as a delivery.
TEST_F(ClipboardFallback, AFailedClipboardWriteIsReportedAsAFailure) {
  clipboard_error = "pasteboard unavailable";
  auto r = copy_transcript_to_clipboard_only(deps, "hello", std::nullopt, std::nullopt, std::nullopt,
                                             "paste_transcript", "error", "paste failed");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.method, pasteboard::PasteMethod::ClipboardOnly);
  EXPECT_EQ(r.message, "paste failed; clipboard fallback failed: pasteboard unavailable");
  EXPECT_EQ(idle_broadcasts, 1);
  const auto sent = app->emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second["outcome"], "clipboard_fallback_failed");
  EXPECT_EQ(sent[0].second["message"], "paste failed; clipboard fallback failed: pasteboard unavailable");
}

TEST(FailedStartReset, BothSidesAreResetEvenWhenOneSyncFails) {
  class Runtime final : public toggle_hotkey::ToggleHotkeyRuntime {
   public:
    std::vector<bool> synced;
    void set_app_handle(std::shared_ptr<toggle_hotkey::HotkeyAppContext>) override {}
    std::expected<std::string, toggle_hotkey::ToggleHotkeyError> start_toggle_monitoring_with_string(
        const std::string&) override {
      return "";
    }
    std::expected<std::string, toggle_hotkey::ToggleHotkeyError> start_recording_monitoring_with_hotkeys(
        const std::string&, const std::optional<std::string>&) override {
      return "";
    }
    std::expected<void, toggle_hotkey::ToggleHotkeyError> stop_monitoring() override { return {}; }
    void init_global_hotkey_runtime() override {}
    void sync_with_external_state(bool recording) override { synced.push_back(recording); }
    bool is_active() const override { return false; }
    PreviousRegistration last_registration_request() const override { return std::nullopt; }
  };
  ToggleRuntimeSlot slot{"slot"};
  Strings unified;
  int idle = 0;
  FailedStartResetDeps deps{
      &slot,
      [&](bool recording, std::string_view reason) -> std::expected<void, RecordingError> {
        unified.push_back(std::string(recording ? "1:" : "0:") + std::string(reason));
        return {};
      },
      [&] { ++idle; }};
  slot.poison_for_tests();  // the first sync fails; the second still runs
  reset_toggle_runtime_after_failed_start(deps, "toggle-start failed");
  EXPECT_EQ(unified, Strings{"0:toggle-start failed"});

  auto runtime = std::make_shared<Runtime>();
  slot.set(runtime);
  abort_in_flight_toggle_start(deps);
  EXPECT_EQ(runtime->synced, std::vector<bool>{false});
  EXPECT_EQ(unified.back(), "0:toggle-start aborted by cancel");
  EXPECT_EQ(idle, 1);
}

}  // namespace
}  // namespace tivro::commands::recording::hotkeys
