#include "app/commands/recording/hotkeys/start_flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "app/base/hotkey_guards.h"
#include "core/sim_clock.h"

namespace tivro::commands::recording::hotkeys {
namespace {

using Strings = std::vector<std::string>;

class FakeStart final : public HotkeyStartServices {
 public:
  std::optional<std::string> gate_error, slot_error, meeting, overrides_error, start_error;
  bool recording = false;
  // Raises the start-abort signal of these flags while the overrides are applied, as a cancel would.
  HotkeyFlowFlags* abort_while_preparing = nullptr;
  Strings calls;

  std::string stored_llm_mode() override { return "clean"; }
  std::expected<std::any, RecordingError> lock_capture() override {
    if (gate_error) return core::fail(RecordingErrorKind::Busy, *gate_error);
    return std::any(1);
  }
  std::expected<std::any, RecordingError> reserve_capture_job(bool dictation) override {
    calls.push_back(dictation ? "reserve:dictation" : "reserve:assistant");
    if (slot_error) return core::fail(RecordingErrorKind::Busy, *slot_error);
    return std::any(2);
  }
  std::optional<std::string> meeting_blocks_capture() override { return meeting; }
  std::optional<hotkey::RecordingStatus> recording_status() override {
    return hotkey::RecordingStatus{recording, false, RecordingKind::Standard};
  }
  std::uint64_t current_session_id() override { return 0; }
  void supersede_stop() override { calls.push_back("supersede"); }
  void store_prefer_internal_target(bool) override {}
  void capture_source_app_for_focus_restore() override {}
  std::expected<PreparedStart, RecordingError> apply_overrides(const ToggleStartRequest&) override {
    if (abort_while_preparing) abort_while_preparing->TOGGLE_START_ABORTED = true;
    if (overrides_error) return core::fail(RecordingErrorKind::Engine, *overrides_error);
    return PreparedStart{"en", "whisper", "balanced", false, "clean", std::nullopt};
  }
  std::expected<void, RecordingError> start_recording(const ToggleStartRequest&, const PreparedStart&,
                                                      std::any) override {
    calls.push_back("start");
    if (start_error) return core::fail(RecordingErrorKind::Capture, *start_error);
    return {};
  }
  void clear_start_flags() override { calls.push_back("clear-flags"); }
  std::expected<void, RecordingError> restore_focus_to_source_app() override { return {}; }
};

class NoFocus final : public FocusSurface {
 public:
  std::optional<SourceApp> source_app() override { return std::nullopt; }
  std::optional<std::int32_t> current_frontmost_pid() override { return std::nullopt; }
  std::optional<std::int32_t> last_external_frontmost_pid() override { return std::nullopt; }
  bool is_own_bundle_id(std::string_view) override { return false; }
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

class HotkeyStartFlow : public ::testing::Test {
 protected:
  HotkeyStartFlow() {
    deps.services = &start;
    deps.focus = &focus;
    deps.clock = &clock;
    deps.flags = &flags;
    deps.reset = FailedStartResetDeps{
        &slot,
        [this](bool recording, std::string_view reason) -> std::expected<void, RecordingError> {
          resets.push_back(std::string(recording ? "1:" : "0:") + std::string(reason));
          return {};
        },
        [this] { ++idle_broadcasts; }};
  }

  HotkeyFlowFlags flags;
  FakeStart start;
  NoFocus focus;
  core::SimClock clock;
  ToggleRuntimeSlot slot{"slot"};
  Strings resets;
  int idle_broadcasts = 0;
  HotkeyStartDeps deps;
};

// A refused or failed start leaves the hotkey side idle, whichever step refused it, so the next
// hands-free press is a start again.
TEST_F(HotkeyStartFlow, EveryRefusalOrFailureResetsTheHotkeySide) {
  struct Case {
    const char* name;
    std::optional<std::string> FakeStart::*field;
    const char* error;
    RecordingErrorKind kind;
    const char* reason;
  };
  const Case cases[] = {
      {"capture gate busy", &FakeStart::gate_error, "capture_busy", RecordingErrorKind::Busy,
       "toggle-start failed"},
      {"capture slot held", &FakeStart::slot_error, "dictation", RecordingErrorKind::Busy,
       "toggle-start failed"},
      {"meeting owns capture", &FakeStart::meeting, "meeting_recording", RecordingErrorKind::Busy,
       "toggle-start blocked by meeting state"},
      {"languages_changed failed", &FakeStart::overrides_error, "light clean-up unavailable",
       RecordingErrorKind::Engine, "toggle-start failed"},
      {"dictation start failed", &FakeStart::start_error, "Microphone unavailable",
       RecordingErrorKind::Capture, "toggle-start failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start = FakeStart{};
    resets.clear();
    start.*(c.field) = c.error;
    auto r = run_hotkey_start_flow(deps, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (RecordingError{c.kind, c.error}));
    EXPECT_EQ(resets, Strings{std::string("0:") + c.reason});
    EXPECT_FALSE(flags.TOGGLE_START_IN_FLIGHT.load());
  }
  EXPECT_EQ(start.calls.back(), "clear-flags");  // the failed dictation start also clears its flags
}

TEST_F(HotkeyStartFlow, StartsOnceIgnoresAnActiveRecordingAndHonoursACancel) {
  ASSERT_TRUE(run_hotkey_start_flow(deps, {}));
  EXPECT_EQ(start.calls, (Strings{"reserve:dictation", "start"}));
  EXPECT_TRUE(resets.empty());

  start.calls.clear();
  ToggleStartRequest agent;
  agent.llm_override = "assistant";
  start.recording = true;
  ASSERT_TRUE(run_hotkey_start_flow(deps, agent));
  EXPECT_EQ(start.calls, Strings{"reserve:assistant"});  // ignored: already recording

  start = FakeStart{};
  start.abort_while_preparing = &flags;
  ASSERT_TRUE(run_hotkey_start_flow(deps, {}));
  EXPECT_EQ(start.calls, Strings{"reserve:dictation"});
  EXPECT_EQ(resets, Strings{"0:toggle-start aborted by cancel"});
  EXPECT_EQ(idle_broadcasts, 1);

  start = FakeStart{};
  flags.TOGGLE_START_IN_FLIGHT = true;  // another press is already starting
  ASSERT_TRUE(run_hotkey_start_flow(deps, {}));
  EXPECT_TRUE(start.calls.empty());
}

class RecordedCheckpoints final : public FocusCheckpoints {
 public:
  Strings taken;
  void log_focus_snapshot(std::string_view name, bool prefer, bool detached) override {
    taken.push_back(std::string(name) + (prefer ? ":internal" : ":external") + (detached ? ":detached" : ""));
  }
};

TEST_F(HotkeyStartFlow, FocusCheckpointsSurroundTheDictationStart) {
  RecordedCheckpoints checkpoints;
  deps.checkpoints = &checkpoints;
  struct Case {
    const char* name;
    std::function<void(FakeStart&)> arrange;
    bool prefer_internal;
    Strings expected;
  };
  const Case cases[] = {
      {"started",
       [](FakeStart&) {},
       false,
       {"toggle-start-before-start-recording:external", "toggle-start-after-start-recording:external"}},
      {"started for the program's own window",
       [](FakeStart&) {},
       true,
       {"toggle-start-before-start-recording:internal", "toggle-start-after-start-recording:internal"}},
      {"the dictation start failed",
       [](FakeStart& f) { f.start_error = "Microphone unavailable"; },
       false,
       {"toggle-start-before-start-recording:external"}},
      {"cancelled while preparing",
       [this](FakeStart& f) { f.abort_while_preparing = &flags; },
       false,
       {"toggle-start-before-start-recording:external"}},
      {"refused by a meeting", [](FakeStart& f) { f.meeting = "meeting_recording"; }, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start = FakeStart{};
    c.arrange(start);
    checkpoints.taken.clear();
    ToggleStartRequest request;
    request.prefer_internal_target = c.prefer_internal;
    (void)run_hotkey_start_flow(deps, request);
    EXPECT_EQ(checkpoints.taken, c.expected);
  }
}

// A press while the previous stop is still tearing its recording down: the new dictation (which
// empties the shared buffer and takes the microphone) waits until that stop holds its own audio.
TEST_F(HotkeyStartFlow, ASupersedingStartWaitsUntilTheStopHoldsItsAudio) {
  struct Case {
    const char* name;
    bool custody_held;
    bool released_by_stop;  // else the wait runs out
  };
  const Case cases[] = {
      {"the stop already took its audio", false, false},
      {"the stop takes its audio while the start waits", true, true},
      {"the stop never answers: the start goes on after the limit", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start = FakeStart{};
    start.recording = true;  // the stop is still processing
    flags.TOGGLE_STOP_IN_FLIGHT = true;
    if (c.custody_held) flags.TOGGLE_STOP_AUDIO_CUSTODY.take();
    const auto t0 = clock.now();
    auto flow = std::async(std::launch::async, [&] { return run_hotkey_start_flow(deps, {}); });
    if (c.custody_held) {
      ASSERT_TRUE(clock.wait_for_waiters(1));
      // Blocked in its wait: nothing of the new dictation has begun.
      EXPECT_EQ(start.calls, (Strings{"reserve:dictation", "supersede"}));
      if (c.released_by_stop) {
        flags.TOGGLE_STOP_AUDIO_CUSTODY.release();
      } else {
        clock.advance(kStopAudioCustodyLimit);
      }
    }
    ASSERT_TRUE(flow.get());
    EXPECT_EQ(start.calls, (Strings{"reserve:dictation", "supersede", "start"}));
    EXPECT_TRUE(flags.TOGGLE_STOP_PASTE_ABORTED.exchange(false)) << "the superseded stop does not paste";
    EXPECT_EQ(clock.now() - t0, c.custody_held && !c.released_by_stop
                                    ? core::Clock::duration(kStopAudioCustodyLimit)
                                    : core::Clock::duration::zero());
    flags.TOGGLE_STOP_AUDIO_CUSTODY.release();
  }
}

}  // namespace
}  // namespace tivro::commands::recording::hotkeys
