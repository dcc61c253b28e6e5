#include "app/commands/recording/hotkeys/stop_flow.h"

#include <gtest/gtest.h>

#include <future>

#include "app/base/hotkey_guards.h"
#include "app/commands/recording/cancel.h"
#include "core/sim_clock.h"
#include "tests/support/advance_clock.h"
#include "tests/support/hotkey_doubles.h"
#include "tests/support/log_capture.h"

namespace tivro::commands::recording::hotkeys {
namespace {

using Strings = std::vector<std::string>;
using pasteboard::PasteMethod;
using pasteboard::PasteResult;

// Runs `fn` on its own thread and moves the simulated clock on in 5 ms steps whenever it waits.
template <class F>
auto drive(core::SimClock& clock, F fn) {
  return tivro::testing::run_advancing(clock, {.step = std::chrono::milliseconds(5)}, std::move(fn));
}

template <class T>
core::Task<T> finished(T value) {
  auto state = std::make_shared<core::detail::TaskState<T>>();
  state->set(std::move(value));
  return core::Task<T>(state);
}

class FakeStop final : public HotkeyStopServices {
 public:
  std::optional<std::string> note_phase;
  std::optional<std::string> pipeline_error;
  StopOutcome outcome;
  std::uint64_t session_id = 7, counter = 7;
  bool prefer_internal = false;
  AssistantSnapshot assistant;
  bool native_notch = false;
  std::function<void()> during_pipeline;
  Strings calls;
  HotkeyFlowFlags* flags = nullptr;  // the flow's, whose stop guard the pipeline runs under

  bool ptt_diagnostics_enabled() override { return true; }
  std::optional<std::string> professional_note_phase() override { return note_phase; }
  std::expected<bool, RecordingError> bridge_voice_stop(bool hold) override {
    calls.push_back(hold ? "bridge:hold" : "bridge");
    return !hold;
  }
  std::uint64_t active_session_id() override { return session_id; }
  std::uint64_t session_counter() override { return counter; }
  bool take_prefer_internal_target() override { return std::exchange(prefer_internal, false); }
  std::expected<StopOutcome, RecordingError> stop_recording_pipeline(
      std::optional<ToggleTriggerMode>) override {
    calls.push_back("pipeline");
    EXPECT_TRUE(flags->TOGGLE_STOP_IN_FLIGHT.load());
    if (during_pipeline) during_pipeline();
    if (pipeline_error) return core::fail(RecordingErrorKind::Engine, *pipeline_error);
    return outcome;
  }
  std::optional<hotkey::RecordingStatus> recording_status() override { return std::nullopt; }
  AssistantSnapshot assistant_session_snapshot() override {
    if (snapshot_clock) snapshot_clock->advance(snapshot_takes);
    return assistant;
  }
  core::SimClock* snapshot_clock = nullptr;
  std::chrono::milliseconds snapshot_takes{0};
  std::optional<std::int32_t> recording_context_pid() override { return std::nullopt; }
  bool native_notch_enabled() override { return native_notch; }
};

class FakeDelivery final : public StopDeliveryServices {
 public:
  Strings calls;
  FocusTask restore_focus_to_source_app() override {
    calls.push_back("restore");
    return finished<std::expected<void, RecordingError>>({});
  }
  void release_modifier_keys() override {}
  std::uint64_t next_paste_sequence() override { return 1; }
  PasteTask paste_transcript(StopPasteRequest r) override {
    calls.push_back("paste:" + r.text);
    return finished<std::expected<PasteResult, RecordingError>>(
        PasteResult{.success = true, .method = PasteMethod::AutoPaste, .message = "Pasted"});
  }
  std::expected<void, RecordingError> copy_paste_settings_clipboard_only() override { return {}; }
  PasteTask paste_text_clipboard_only(StopPasteRequest r) override {
    calls.push_back("clipboard-only:" + r.text);
    return finished<std::expected<PasteResult, RecordingError>>(
        PasteResult{.success = true, .method = PasteMethod::ClipboardOnly});
  }
  void log_focus_snapshot(std::string_view, bool, bool) override {}
};

class Desktop final : public FocusSurface {
 public:
  std::optional<SourceApp> source{SourceApp{"com.example.editor", 42}};
  std::optional<SourceApp> source_app() override { return source; }
  std::optional<std::int32_t> current_frontmost_pid() override { return 42; }
  std::optional<std::int32_t> last_external_frontmost_pid() override { return 42; }
  bool is_own_bundle_id(std::string_view b) override { return b == "com.example.self"; }
  bool focused_snapshot_likely_unavailable(const std::optional<std::string>&,
                                           const std::optional<std::string>&) override {
    return false;
  }
  bool main_window_exists() override { return false; }
  std::expected<bool, RecordingError> main_window_visible() override { return false; }
  std::expected<bool, RecordingError> main_window_focused() override { return false; }
  std::expected<void, RecordingError> show_main_window() override { return {}; }
  std::expected<void, RecordingError> focus_main_window() override { return {}; }
};

class HotkeyStopFlow : public ::testing::Test {
 protected:
  HotkeyStopFlow() {
    tail.app = std::make_shared<hotkey::testing::FakeApp>();
    tail.write_to_clipboard_contents =
        [this](
            const std::string& text,
            const std::optional<pasteboard::RichClipboardPayload>&) -> std::expected<void, RecordingError> {
      clipboard = text;
      return {};
    };
    tail.broadcast_idle = [] {};
    deps = {&stop, &delivery, &desktop, &tail, &timings, &clock, &flags};
    stop.flags = &flags;
    stop.outcome.final_text = "send the report";
    stop.outcome.final_html = "<p>send the report</p>";
    stop.outcome.language = "en";
    stop.outcome.transformation_applied = true;
  }
  std::string run(std::optional<ToggleTriggerMode> mode = ToggleTriggerMode::HandsFree) {
    auto r = drive(clock, [&] { return handle_toggle_stop_recording(deps, mode); });
    EXPECT_FALSE(flags.TOGGLE_STOP_IN_FLIGHT.load());  // released before the caller sees the answer
    if (!r) return "error:" + r.error().message;
    auto json = to_json(*r);
    if (json["paste"].is_object()) json["paste"] = json["paste"]["method"];  // the method is enough here
    return core::to_json_text(json);
  }

  core::SimClock clock;
  HotkeyFlowFlags flags;
  FakeStop stop;
  FakeDelivery delivery;
  Desktop desktop;
  StopTailDeps tail;
  StopTimingsRecord timings{"timings"};
  std::optional<std::string> clipboard;
  HotkeyStopDeps deps;
};

TEST_F(HotkeyStopFlow, AProfessionalNoteTakesTheStopUnlessItIsGenerating) {
  stop.note_phase = "Recording";
  flags.TOGGLE_STOP_PASTE_ABORTED = true;
  EXPECT_EQ(run(ToggleTriggerMode::Hold),
            R"({"transcriptDetected":false,"transformationApplied":false,"pasteSkipped":true,"paste":null,)"
            R"("finalText":null,"stopAlreadyHandled":true})");
  EXPECT_EQ(stop.calls, Strings{"bridge:hold"});  // no guard, no pipeline
  EXPECT_TRUE(flags.TOGGLE_STOP_PASTE_ABORTED.load());

  stop.calls.clear();
  stop.note_phase = "Generating";
  run();
  EXPECT_EQ(stop.calls, Strings{"pipeline"});
}

TEST_F(HotkeyStopFlow, OneStopAtATimeAndPipelineErrorsEndTheFlow) {
  flags.TOGGLE_STOP_IN_FLIGHT = true;  // another stop is still pasting
  EXPECT_EQ(
      drive(clock, [&] { return handle_toggle_stop_recording(deps, std::nullopt); })->stop_already_handled,
      true);
  EXPECT_TRUE(stop.calls.empty());
  flags.TOGGLE_STOP_IN_FLIGHT = false;

  stop.pipeline_error = "Recording is not active";
  EXPECT_EQ(run(), "error:Recording is not active");
  EXPECT_TRUE(delivery.calls.empty());
}

// While the pipeline runs, a superseding start must wait for the recording's audio; whatever way the
// pipeline ends, the audio is free afterwards.
TEST_F(HotkeyStopFlow, TheRecordingsAudioIsHeldWhileThePipelineRuns) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "pipeline failed" : "pipeline succeeded");
    bool held_during = false;
    stop.pipeline_error = fails ? std::optional<std::string>("Recording not started") : std::nullopt;
    stop.during_pipeline = [&] { held_during = flags.TOGGLE_STOP_AUDIO_CUSTODY.held(); };
    EXPECT_EQ(run().starts_with("error:"), fails);
    EXPECT_TRUE(held_during);
    EXPECT_FALSE(flags.TOGGLE_STOP_AUDIO_CUSTODY.held());
  }
}

TEST_F(HotkeyStopFlow, BlankTextIsNoSpeechAndNothingIsPastedOrCopied) {
  stop.outcome.final_text = " \n\t ";
  stop.outcome.warning_kind = "could-not-catch-that";
  stop.outcome.no_sound_notice_shown = true;
  EXPECT_EQ(run(),
            R"({"transcriptDetected":false,"transformationApplied":false,"pasteSkipped":true,"paste":null,)"
            R"("finalText":null,"warningKind":"could-not-catch-that","noSoundNoticeShown":true})");
  EXPECT_TRUE(delivery.calls.empty());
  EXPECT_FALSE(clipboard);
}

// A transcript whose stop was overtaken by a newer recording must never land in it.
TEST_F(HotkeyStopFlow, AFlushedStopNeitherPastesNorCopies) {
  const std::string flushed =
      R"({"transcriptDetected":true,"transformationApplied":true,"pasteSkipped":true,"paste":null,)"
      R"("finalText":null,"stopAlreadyHandled":true})";
  struct Case {
    const char* name;
    std::uint64_t session_id;
    std::function<void(FakeStop&)> during;
    bool pasted;
  };
  // What a start does when it supersedes this stop, and a later stop taking the freed guard.
  auto start_flushes = [this] {
    flags.TOGGLE_STOP_FLUSH_EPOCH.fetch_add(1);
    clear_toggle_stop_guard(flags);
    flags.TOGGLE_STOP_PASTE_ABORTED = true;
  };
  auto next_stop_clears_flag = [this] {
    auto next = ToggleInFlightGuard::try_acquire_tracked(flags.TOGGLE_STOP_IN_FLIGHT, "stop",
                                                         &flags.TOGGLE_STOP_IN_FLIGHT_SINCE);
    ASSERT_TRUE(next);
    flags.TOGGLE_STOP_PASTE_ABORTED.exchange(false);
  };
  const Case cases[] = {
      {"newer session began", 7, [](FakeStop& s) { s.counter = 8; }, false},
      {"no session id: the flag decides", 0, [&](FakeStop&) { start_flushes(); }, false},
      {"no session id, veto flag cleared by the next stop", 0,
       [&](FakeStop&) {
         start_flushes();
         next_stop_clears_flag();
       },
       false},
      {"recording cancelled, veto flag cleared by the next stop", 0,
       [&](FakeStop&) {
         abort_hotkey_flows_for_cancel(flags);
         EXPECT_TRUE(flags.TOGGLE_START_ABORTED.exchange(false));
         next_stop_clears_flag();
       },
       false},
      {"flag left over from before the stop", 7, [](FakeStop&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delivery.calls.clear();
    stop.session_id = c.session_id;
    stop.counter = c.session_id;
    flags.TOGGLE_STOP_PASTE_ABORTED = true;  // left over from before the stop: cleared on acquiring
    stop.during_pipeline = [&] { c.during(stop); };
    const auto answer = run();
    if (c.pasted) {
      EXPECT_EQ(delivery.calls, (Strings{"restore", "paste:send the report"}));
    } else {
      EXPECT_EQ(answer, flushed);
      EXPECT_TRUE(delivery.calls.empty());
    }
    EXPECT_FALSE(flags.TOGGLE_STOP_PASTE_ABORTED.load());
  }
  EXPECT_FALSE(clipboard);
}

TEST_F(HotkeyStopFlow, TheTextGoesToTheAskBoxTheProgramItselfOrTheSourceApplication) {
  stop.outcome.routed_to_ask_box = true;
  EXPECT_EQ(run(),
            R"({"transcriptDetected":true,"transformationApplied":true,"pasteSkipped":true,"paste":null,)"
            R"("finalText":"send the report","finalHtml":"<p>send the report</p>","spokenLanguage":"en"})");
  EXPECT_TRUE(delivery.calls.empty());
  stop.outcome.routed_to_ask_box = false;

  EXPECT_EQ(run(),
            R"({"transcriptDetected":true,"transformationApplied":true,"pasteSkipped":false,)"
            R"("paste":"AutoPaste","finalText":"send the report","finalHtml":"<p>send the report</p>"})");
  EXPECT_EQ(delivery.calls, (Strings{"restore", "paste:send the report"}));

  struct Case {
    const char* name;
    bool prefer;
    const char* bundle;
    bool panel;
    const char* call;
  };
  const Case cases[] = {
      {"internal target preferred", true, "com.example.editor", false, "clipboard-only:send the report"},
      {"dictated into the program", false, "com.example.self", false, "clipboard-only:send the report"},
      {"program with the panel shown", false, "com.example.self", true, "restore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delivery.calls.clear();
    stop.prefer_internal = c.prefer;
    stop.assistant.panel_visible = c.panel;
    desktop.source = SourceApp{c.bundle, 42};
    const auto answer = run();
    EXPECT_EQ(delivery.calls, Strings{c.call});
    EXPECT_EQ(answer.find(R"("pasteSkipped":true)") != std::string::npos, c.panel);
  }
}

TEST_F(HotkeyStopFlow, AnAssistantTerminalErrorSkipsDelivery) {
  stop.assistant.terminal_error = true;
  const std::string head =
      R"({"transcriptDetected":false,"transformationApplied":true,"pasteSkipped":true,"paste":null,)"
      R"("finalText":null,"assistantError":true)";
  EXPECT_EQ(run(), head + R"(,"assistantErrorVisible":true})");
  stop.native_notch = true;  // the notch shows the error itself
  EXPECT_EQ(run(), head + "}");
  EXPECT_TRUE(delivery.calls.empty());
}

}  // namespace
}  // namespace tivro::commands::recording::hotkeys

namespace tivro::commands::recording::hotkeys {
namespace {

TEST_F(HotkeyStopFlow, ASlowAssistantSnapshotIsReportedAbove50Ms) {
  tivro::testing::LogCapture logs;
  stop.snapshot_clock = &clock;
  auto warned = [&] {
    for (auto& line : logs.of("tivro::commands::recording::hotkeys")) {
      if (line.find("assistant_session_snapshot lock took") != std::string::npos) return line;
    }
    return std::string();
  };
  stop.snapshot_takes = std::chrono::milliseconds(50);
  run();
  EXPECT_EQ(warned(), "");
  stop.snapshot_takes = std::chrono::milliseconds(51);
  run();
  EXPECT_NE(warned().find("took 51ms"), std::string::npos) << warned();
}

}  // namespace
}  // namespace tivro::commands::recording::hotkeys
