#include "app/commands/recording/stop.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/base/hotkey_guards.h"
#include "core/sim_clock.h"
#include "tests/support/stop_doubles.h"

namespace tivro::commands::recording {
namespace {

using stop_doubles::CountingRescueSink;
using stop_doubles::FakeStopEnvironment;
using stop_doubles::FixedDecoder;
using stop_doubles::UppercaseCleanup;

struct StopPipelineTest : ::testing::Test {
  core::SimClock clock;
  core::Runtime runtime{clock};
  FakeStopEnvironment env;
  FixedDecoder decoder{"please send the report today"};
  std::shared_ptr<UppercaseCleanup> cleanup = std::make_shared<UppercaseCleanup>();
  std::shared_ptr<CountingRescueSink> sink = std::make_shared<CountingRescueSink>();
  StopDeps deps;

  void SetUp() override {
    env.samples.assign(16000 * 3, 0.2f);
    env.inputs.asr_model_id = "parakeet-tdt-0.6b-v2-coreml";
    env.inputs.selected_languages = {"en"};
    env.inputs.llm_enabled = true;
    env.inputs.llm_mode = "clean";
    deps.env = &env;
    deps.decoder = &decoder;
    deps.cleanup_engine = cleanup;
    deps.rescue_sink = sink;
    deps.runtime = &runtime;
  }
  auto stop(std::optional<ToggleTriggerMode> trigger = ToggleTriggerMode::Hold) {
    return stop_recording_pipeline(deps, trigger);
  }
};

TEST_F(StopPipelineTest, MainRoadDeliversTheCleanedTranscriptWithTimings) {
  const auto result = stop();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "PLEASE SEND THE REPORT TODAY");
  EXPECT_TRUE(result->transformation_applied);
  EXPECT_FALSE(result->stop_already_handled);
  EXPECT_EQ(result->language, "en");
  EXPECT_FLOAT_EQ(*result->audio_duration_s, 3.0f);
  EXPECT_TRUE(env.capture_stopped);
  EXPECT_EQ(env.claim_releases, 1);
  EXPECT_EQ(env.metrics_samples, 48000u);  // the recording's own samples
  EXPECT_EQ(env.destination, "doc");
  EXPECT_TRUE(sink->saved.empty());  // delivered: nothing to rescue
  EXPECT_EQ(cleanup->prefills, 1);   // the local server's cache is warmed first

  const auto timings = nlohmann::json::parse(env.last_timings);
  EXPECT_EQ(timings["audioTaskDrainOutcome"], "drained");
  EXPECT_EQ(timings["llmProcessed"], true);
  EXPECT_EQ(timings["llmMode"], "clean");
  EXPECT_TRUE(timings.contains("asrMs"));
  EXPECT_FALSE(timings.contains("asrError"));
  EXPECT_EQ(nlohmann::json::parse(result->to_json())["text"], "PLEASE SEND THE REPORT TODAY");
}

TEST_F(StopPipelineTest, SecondStopForTheSameSessionIsAlreadyHandled) {
  env.claimed = 7;  // a cancel got there first
  const auto result = stop();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->stop_already_handled);
  EXPECT_EQ(result->text, "");
  EXPECT_FALSE(env.capture_stopped);
  EXPECT_EQ(nlohmann::json::parse(result->to_json())["stop_already_handled"], true);
}

// A hotkey start that supersedes this stop waits for the audio: the stop keeps it until the
// capture is stopped, the audio task drained and the buffer taken, and gives it up right then.
TEST_F(StopPipelineTest, TheAudioIsGivenUpToASupersedingStartOnceTheBufferIsTaken) {
  struct CustodyEnvironment : FakeStopEnvironment {
    std::vector<std::string> seen;
    StopAudioCustody* custody = nullptr;
    DrainOutcome drain_recording_audio_task() override {
      seen.push_back(custody->held() ? "drain:held" : "drain:free");
      return FakeStopEnvironment::drain_recording_audio_task();
    }
    SpeechSummary summarize_speech_activity(const std::vector<float>& s) override {
      seen.push_back(custody->held() ? "summary:held" : "summary:free");
      return FakeStopEnvironment::summarize_speech_activity(s);
    }
  };
  HotkeyFlowFlags flags;
  CustodyEnvironment custody_env;
  custody_env.samples = env.samples;
  custody_env.inputs = env.inputs;
  custody_env.custody = &flags.TOGGLE_STOP_AUDIO_CUSTODY;
  deps.env = &custody_env;
  deps.flags = &flags;
  flags.TOGGLE_STOP_AUDIO_CUSTODY.take();
  ASSERT_TRUE(stop());
  EXPECT_EQ(custody_env.seen, (std::vector<std::string>{"drain:held", "summary:free"}));
}

TEST_F(StopPipelineTest, PushToTalkTailGraceWaitsOnTheClock) {
  env.pipeline = "push_to_talk_headset_explicit_cpal";
  auto future = std::async(std::launch::async, [&] { return stop(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(env.capture_stopped);
  clock.advance(std::chrono::milliseconds(220));
  ASSERT_TRUE(future.get());
  EXPECT_TRUE(env.capture_stopped);
}

TEST_F(StopPipelineTest, SilentRecordingSkipsRecognitionAndCleanup) {
  env.speech = false;
  env.samples.assign(16000 * 12, 0.0f);
  const auto result = stop(ToggleTriggerMode::HandsFree);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "");
  EXPECT_EQ(result->warning_kind, "nothing-captured");
  EXPECT_EQ(decoder.calls, 0);
  EXPECT_EQ(cleanup->calls, 0);
  EXPECT_EQ(env.decoder_capture_stops, 1);
  ASSERT_EQ(sink->saved.size(), 1u);  // 12 s without a transcript: kept for retry
  EXPECT_EQ(sink->saved[0].samples->size(), 16000u * 12);
}

TEST_F(StopPipelineTest, IncompleteCaptureIsRescuedAndNeverTranscribed) {
  CaptureHandoffSnapshot s;
  s.callback_samples_sent = s.task_samples_received = s.task_samples_buffered = env.samples.size();
  s.callback_samples_dropped = 1;
  env.snapshot = s;
  const auto result = stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (RecordingError{RecordingErrorKind::Capture,
                                            "Audio capture fell behind, so Tivro stopped before "
                                            "creating a partial transcript. Please try again."}));
  EXPECT_EQ(decoder.calls, 0);
  ASSERT_EQ(sink->saved.size(), 1u);
  EXPECT_EQ(sink->saved[0].samples->size(), env.samples.size());
  EXPECT_EQ(env.claim_releases, 1);
}

TEST_F(StopPipelineTest, HotkeyMirrorFailureNoLongerAbandonsTheRecording) {
  env.sync_error = "hotkey monitor gone";
  const auto result = stop();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(env.capture_stopped);
  EXPECT_EQ(result->text, "PLEASE SEND THE REPORT TODAY");
}

TEST_F(StopPipelineTest, EarlyFailuresStopCaptureAndRescueTheAudioFirst) {
  env.capture_error = "capture slot unavailable";
  const auto result = stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (RecordingError{RecordingErrorKind::Capture, "capture slot unavailable"}));
  EXPECT_TRUE(env.capture_stopped);
  ASSERT_EQ(sink->saved.size(), 1u);
  EXPECT_EQ(decoder.calls, 0);
}

TEST_F(StopPipelineTest, AccountSwitchEndsTheStopButKeepsTheAudio) {
  env.generation_after_teardown = 2;
  const auto result = stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (RecordingError{RecordingErrorKind::AccountSwitching, "ACCOUNT_SWITCHING"}));
  EXPECT_EQ(sink->saved.size(), 1u);
}

TEST_F(StopPipelineTest, FailedCleanupDeliversTheRawTranscript) {
  cleanup->fail = true;
  const auto result = stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "please send the report today");
  EXPECT_EQ(cleanup->calls, 2);  // one retry on the local route
  EXPECT_FALSE(result->warning_kind);
}

TEST_F(StopPipelineTest, CloudPinnedDictationWithoutPolishWarns) {
  cleanup->fail = true;
  env.upload_expected = UploadExpected::Yes;
  env.inputs.asr_model_id = "whisper-small";
  const auto result = stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "please send the report today");
  EXPECT_EQ(result->warning_kind, "ai-polishing-unavailable");
}

TEST_F(StopPipelineTest, RecognitionFailureOnSpeechWithoutRecoveryKeepsTheAudio) {
  decoder.error = "engine crashed";
  const auto result = stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (RecordingError{RecordingErrorKind::Engine, "engine crashed"}));
  EXPECT_EQ(sink->saved.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(env.last_timings)["asrError"], "engine crashed");
}

TEST_F(StopPipelineTest, LongRecordingRefreshesTheDestinationAndModeFollowsIt) {
  env.samples.assign(16000 * 21, 0.2f);
  env.inputs.auto_mode_enabled = true;
  env.inputs.llm_mode = "email";
  env.inputs.app_context = AppContext{"Notes", "com.example.notes", 0};
  const auto result = stop();
  ASSERT_TRUE(result) << result.error().message;  // a failed HUD update is only logged
  EXPECT_EQ(env.refreshed_after_ms, 21000u);
  EXPECT_EQ(env.written_mode, "clean");  // aligned to the editor the text goes to
  EXPECT_EQ(env.destination, "doc");
  EXPECT_EQ(env.hud, (std::pair<std::string, std::string>{"clean", "doc"}));
  EXPECT_EQ(env.remembered, (std::pair<std::string, std::string>{"com.example.notes", "en"}));

  env.samples.assign(16000 * 20, 0.2f);
  env.refreshed_after_ms.reset();
  ASSERT_TRUE(stop());
  EXPECT_FALSE(env.refreshed_after_ms);
}

TEST_F(StopPipelineTest, ShortDictationIsDeliveredWithoutCleanup) {
  FixedDecoder short_decoder{"thanks a lot"};
  deps.decoder = &short_decoder;
  const auto result = stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "thanks a lot");
  EXPECT_EQ(cleanup->calls, 0);
}

TEST_F(StopPipelineTest, ForcedCloudAgentWithoutAgentNeverRunsLocally) {
  env.inputs.llm_mode = "assistant";
  env.inputs.cloud_transcription_enabled = true;
  const auto result = stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(cleanup->calls, 0);
  EXPECT_EQ(env.panel_payloads,
            std::vector<std::string>{R"({"error_message":"Cloud Agent unavailable","state":"error"})"});
  EXPECT_EQ(result->text, "please send the report today");
}

TEST_F(StopPipelineTest, AskBoxTranscriptOnlySkipsCleanup) {
  env.ask_box = true;
  const auto result = stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "please send the report today");
  EXPECT_EQ(cleanup->calls, 0);
}

}  // namespace
}  // namespace tivro::commands::recording
