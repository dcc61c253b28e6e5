#include "app/commands/recording/command_surface.h"

#include <gtest/gtest.h>

#include "app/base/hotkey_guards.h"
#include "tests/support/advance_clock.h"
#include "tests/support/recording_doubles.h"

namespace tivro::commands::recording::command_surface {
namespace {

using namespace std::chrono_literals;
using capture_jobs::CaptureJobKind;
using core::Json;
using recording::testing::RecordingHarness;

// A start whose microphone always starts; `at_stage` runs when the start reaches a stage.
class MicOnlyServices final : public StartServices {
 public:
  std::optional<std::string> mic_error;
  std::function<void(std::string_view)> at_stage;
  int mic_starts = 0;
  void note_start_stage(std::string_view label) override {
    if (at_stage) at_stage(label);
  }
  std::expected<std::uint32_t, RecordingError> start_microphone(const MicrophonePlan&,
                                                                audio::capture::ChunkSender) override {
    if (mic_error) return core::fail(RecordingErrorKind::Capture, *mic_error);
    ++mic_starts;
    return 16000;
  }
  void stop_microphone() override {}
};

class CommandSurfaceTest : public ::testing::Test {
 protected:
  ~CommandSurfaceTest() override { finish_audio_task(); }

  StartRequest request(Json extra = Json::object()) {
    Json args{{"profile", "auto"}, {"model", "whisper-small"}};
    args.update(extra);
    return parse_start_request(args).value();
  }

  std::optional<capture_jobs::WorkLease> active_lease() { return *s.dictation.active_capture_lease.lock(); }

  // Cancels the registered audio task, as a stop does, and lets its drain run out on the clock.
  void finish_audio_task() {
    std::optional<TaskHandle> handle = *s.capture.recording_audio_task.lock();
    if (!handle) return;
    handle->stop->request_stop();
    EXPECT_TRUE(tivro::testing::advance_until_done(
        *h.clock, [&](std::chrono::milliseconds d) { return handle->wait_for(core::system_clock(), d); },
        {.step = 50ms, .settle = 20ms}))
        << "audio task did not finish";
  }

  RecordingHarness h;
  AppState& s = *h.state;
  core::Runtime runtime{*h.clock};
  std::shared_ptr<MicOnlyServices> services = std::make_shared<MicOnlyServices>();
  SurfaceEnvironment env{h.app, h.state, services, &runtime, std::nullopt, std::nullopt, {}};
};

TEST_F(CommandSurfaceTest, ARunningDictationKeepsItsReservationAndAFailedOneFreesTheSlot) {
  ASSERT_TRUE(start_recording(env, request(), std::nullopt));
  ASSERT_TRUE(active_lease()) << "the running dictation's reservation is parked";
  EXPECT_EQ(s.capture_job_work(), CaptureJobKind::Dictation);
  finish_audio_task();
  // Whoever ends the dictation takes the reservation out: the slot is free again.
  s.dictation.active_capture_lease.set(std::nullopt);
  s.clear_recording_session();
  s.session.recording_state.set(RecordingState{});
  EXPECT_FALSE(s.capture_job_work());

  services->mic_error = "Input device vanished";
  auto failed = start_recording(env, request(), std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().payload.code, kRecordingStartFailed);
  EXPECT_EQ(failed.error().payload.message, "Input device vanished");
  EXPECT_EQ(failed.error().error, (RecordingError{RecordingErrorKind::Capture, "Input device vanished"}))
      << "the start's own kind is kept for the hotkey flow";
  EXPECT_FALSE(active_lease());
  EXPECT_FALSE(s.capture_job_work()) << "a failed start never leaves the capture slot taken";
}

TEST_F(CommandSurfaceTest, TheSourceApplicationIsRecordedOnlyForAStartThatRuns) {
  std::vector<std::string> recorded;
  env.record_source_app = [&](std::string_view reason) {
    recorded.emplace_back(reason);
    EXPECT_EQ(s.session.recording_session_id->load(), 0u) << "recorded before the start opens its session";
  };
  s.assistant.meeting_capture_active->store(true);
  ASSERT_FALSE(start_recording(env, request(), std::nullopt));
  EXPECT_TRUE(recorded.empty()) << "a refused start leaves the recorded source alone";
  s.assistant.meeting_capture_active->store(false);
  ASSERT_TRUE(start_recording(env, request(), std::nullopt));
  EXPECT_EQ(recorded, std::vector<std::string>{"recording-start"});
}

TEST_F(CommandSurfaceTest, AStartThatLeavesNoSessionReleasesItsReservation) {
  // A cancel that lands while a push-to-talk start runs ends it at its next checkpoint: the start
  // answers success, but no recording session is left.
  services->at_stage = [this](std::string_view stage) {
    if (stage == "before activating microphone") s.hotkey.hotkey_flow->TOGGLE_START_ABORTED = true;
  };
  ASSERT_TRUE(start_recording(env, request({{"recordingType", "push-to-talk"}}), std::nullopt));
  EXPECT_EQ(s.session.recording_session_id->load(), 0u);
  EXPECT_FALSE(active_lease());
  EXPECT_FALSE(s.capture_job_work());
}

TEST_F(CommandSurfaceTest, AnOlderFailingStartLeavesANewerStartsReservationInPlace) {
  auto newer = s.session.capture_jobs.reserve(CaptureJobKind::Assistant);
  services->at_stage = [&](std::string_view stage) {
    // A newer start parks its own reservation while this one is still running.
    if (stage == "before starting microphone capture") s.dictation.active_capture_lease.set(*newer);
  };
  services->mic_error = "busy";
  auto lease = capture_jobs::make_work_lease();
  ASSERT_FALSE(start_recording(env, request(), lease));
  ASSERT_TRUE(active_lease());
  EXPECT_EQ(active_lease()->get(), newer->get());
}

TEST_F(CommandSurfaceTest, ContentionAndRefusedReservationsAreCaptureContentionErrors) {
  s.assistant.meeting_capture_active->store(true);
  auto blocked = start_recording(env, request(), std::nullopt);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().payload,
            CommandErrorPayload::with_details(kCaptureContentionBlocked, "Meeting is recording",
                                              "meeting_recording"));
  EXPECT_EQ(blocked.error().error, (RecordingError{RecordingErrorKind::Busy, "Meeting is recording"}));
  EXPECT_FALSE(s.capture_job_work()) << "no reservation taken";
  auto toggle = handle_toggle_start_recording(env, {});
  ASSERT_FALSE(toggle);
  EXPECT_EQ(toggle.error().code, kCaptureContentionBlocked);
  s.assistant.meeting_capture_active->store(false);

  // Another capture job holds the slot without showing as contention: the reservation refuses.
  auto held = s.session.capture_jobs.reserve(CaptureJobKind::Note);
  ASSERT_TRUE(held);
  auto refused = start_recording(env, request(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().payload.code, kCaptureContentionBlocked);
  EXPECT_FALSE(refused.error().payload.message.empty());
  EXPECT_EQ(refused.error().error.kind, RecordingErrorKind::Busy);
  EXPECT_EQ(services->mic_starts, 0);
}

TEST_F(CommandSurfaceTest, AStopStillProcessingRefusesAPageStartButNotTheHotkeyStartThatSupersededIt) {
  auto processing = RecordingState{};
  processing.is_processing = true;
  s.session.recording_state.set(processing);
  auto refused = start_recording(env, request(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().payload,
            CommandErrorPayload::with_details(kCaptureContentionBlocked, "Finishing dictation",
                                              "dictation_processing"));
  // The hotkey start flow reserved the capture and flushed the stop: its start goes ahead.
  auto lease = s.reserve_capture_job(CaptureJobKind::Dictation);
  ASSERT_TRUE(lease);
  ASSERT_TRUE(start_recording(env, request({{"recordingType", "push-to-talk"}}), *lease));
  EXPECT_EQ(services->mic_starts, 1);
  EXPECT_NE(s.session.recording_session_id->load(), 0u);
}

TEST_F(CommandSurfaceTest, ToggleEntriesWithoutTheirFlowsAnswerTheirCodes) {
  auto start = handle_toggle_start_recording(env, {});
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().code, kRecordingToggleStartFailed);
  auto stop = handle_toggle_stop_recording(env, ToggleTriggerMode::Hold);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().code, kRecordingToggleStopFailed);
}

TEST(CommandSurfaceRules, PlainDictationDecidesTheCaptureKind) {
  struct Case {
    std::optional<std::string> type;
    std::string mode;
    bool plain;
  };
  const Case cases[] = {
      {std::nullopt, "clean", true},
      {"dictation", "clean", true},
      {"push-to-talk", "clean", true},
      {"push-to-talk", "ASSISTANT", false},
      {"professional-note", "clean", false},
      {"Push-To-Talk", "clean", false},  // exact types only
      {"meeting", "none", false},
  };
  for (const auto& c : cases) {
    StartRequest r;
    r.recording_type = c.type;
    r.llm_mode = c.mode;
    EXPECT_EQ(is_plain_dictation_start(r), c.plain) << c.type.value_or("none") << " / " << c.mode;
  }
}

TEST(CommandSurfaceRules, TheAssistantOverrideNeedsAStagedAgentKind) {
  struct Case {
    std::optional<std::string> override_mode;
    std::optional<RecordingKind> staged;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, RecordingKind::AgentNew, std::nullopt},
      {"clean", RecordingKind::AgentNew, std::nullopt},
      {"Assistant", RecordingKind::AgentNew, "assistant"},
      {"assistant", RecordingKind::AgentRefine, "assistant"},
      {"assistant", RecordingKind::Standard, std::nullopt},
      {"assistant", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    AppState state(std::make_shared<core::SimClock>());
    state.llm.session_llm_mode_override.set(c.override_mode);
    if (c.staged) state.set_pending_recording_kind(*c.staged);
    EXPECT_EQ(resolve_toggle_start_llm_override(state), c.expected) << c.override_mode.value_or("none");
    EXPECT_EQ(state.peek_pending_recording_kind(), c.staged) << "the staged kind is only read";
  }
}

TEST(CommandSurfaceArguments, ToggleStartArgumentsAreOptionalAndCheckedByType) {
  auto none = parse_toggle_start_request(Json(nullptr));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->profile_override || none->languages || none->trigger_mode || none->call_app_process_id);

  auto full = parse_toggle_start_request(Json{{"profileOverride", "de"},
                                              {"modelOverride", "m"},
                                              {"languages", {"de", "en"}},
                                              {"qualityOverride", "high"},
                                              {"translateTargetLanguage", "fr"},
                                              {"triggerMode", "hands-free"},
                                              {"onboardingActive", true},
                                              {"preferInternalTarget", false},
                                              {"includeCallAudio", true},
                                              {"callAppBundleId", "us.zoom.xos"},
                                              {"callAppProcessId", 77},
                                              {"appHandle", nullptr},
                                              {"state", nullptr}});
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->profile_override, "de");
  EXPECT_EQ(full->languages, (std::vector<std::string>{"de", "en"}));
  EXPECT_EQ(full->trigger_mode, ToggleTriggerMode::HandsFree);
  EXPECT_EQ(full->prefer_internal_target, false);
  EXPECT_EQ(full->call_app_process_id, 77);

  struct Bad {
    Json args;
    std::string key;
  };
  const Bad bad[] = {{{{"triggerMode", "sideways"}}, "triggerMode"},
                     {{{"callAppProcessId", "77"}}, "callAppProcessId"},
                     {{{"callAppProcessId", 1LL << 40}}, "callAppProcessId"},
                     {{{"languages", "de"}}, "languages"},
                     {{{"onboardingActive", 1}}, "onboardingActive"}};
  for (const auto& b : bad) {
    auto parsed = parse_toggle_start_request(b.args);
    ASSERT_FALSE(parsed) << b.args.dump();
    EXPECT_EQ(parsed.error().kind, RecordingErrorKind::InvalidRequest);
    EXPECT_NE(parsed.error().message.find(b.key), std::string::npos) << parsed.error().message;
  }
}

TEST(CommandSurfaceArguments, PageCommandsAnswerCodedErrors) {
  RecordingHarness h;
  core::Runtime runtime{*h.clock};
  auto env = std::make_shared<SurfaceEnvironment>(SurfaceEnvironment{
      h.app, h.state, std::make_shared<MicOnlyServices>(), &runtime, std::nullopt, std::nullopt, {}});
  CommandTable table;
  register_recording_commands(table, env);
  for (const char* name :
       {"start_recording", "handle_toggle_start_recording", "handle_toggle_stop_recording"})
    EXPECT_EQ(table.kind_of(name), CommandKind::Async) << name;

  auto missing = table.invoke("main", "start_recording", Json{{"model", "m"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_to_json(missing.error()), Json("invalid start request: 'profile' is required"));

  h.state->assistant.meeting_capture_active->store(true);
  auto blocked = table.invoke("main", "start_recording", Json{{"profile", "auto"}, {"model", "m"}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(error_to_json(blocked.error()), (Json{{"code", "capture_contention_blocked"},
                                                  {"details", "meeting_recording"},
                                                  {"message", "Meeting is recording"}}));
  auto stop = table.invoke("main", "handle_toggle_stop_recording", Json{{"triggerMode", "hold"}});
  ASSERT_FALSE(stop);
  EXPECT_EQ(error_to_json(stop.error())["code"], "recording_toggle_stop_failed");
}

}  // namespace
}  // namespace tivro::commands::recording::command_surface
