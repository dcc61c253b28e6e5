#include "app/program/dictation_stop.h"

#include <gtest/gtest.h>

#include "app/asr/engines/whisper_cpp.h"
#include "app/asr/streaming.h"
#include "tests/support/recording_doubles.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whisper_model.h"

namespace tivro::program {
namespace {

namespace rec = commands::recording;

struct ProgramStopTest : ::testing::Test {
  rec::testing::RecordingHarness h;
  std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>(*h.clock);
  tivro::testing::TempDir dir;
  std::shared_ptr<ProgramStop> stop = make_program_stop(h.state, h.app, platform::Platform{}, runtime);

  void load_model(nlohmann::json script) {
    auto engine = std::make_unique<asr::engines::WhisperCppEngine>(
        core::asr::EngineConfig{.use_gpu = false, .n_threads = 1, .model_id = "whisper-test"});
    auto model = tivro::testing::write_whisper_model(dir / "m.gguf", std::move(script));
    ASSERT_TRUE(engine->load_model(core::asr::ModelFiles{model, {}, "gguf", "whisper-test"}));
    auto decoder = asr::AsrStreamingDecoder::create(std::move(engine), asr::dictation_decoder_config());
    ASSERT_TRUE(decoder);
    h.state->asr.asr_streaming_decoder.set(std::shared_ptr<asr::AsrStreamingDecoder>(std::move(*decoder)));
    h.state->asr.current_model.set("whisper-test");
  }
  // A recording session holding `samples`, as the recording audio task leaves it.
  std::uint64_t record(std::vector<float> samples) {
    const auto id = h.state->begin_recording_session();
    h.state->capture.recording_samples.set(std::move(samples));
    h.state->capture.recording_started_at.set(h.clock->now());
    return id;
  }
};

TEST_F(ProgramStopTest, SpeechBecomesTheFinalTextAndTheRecorderEndsIdle) {
  load_model({{"text", "hello world"}, {"language", "en"}});
  record(std::vector<float>(32000, 0.1f));
  h.clock->advance(std::chrono::seconds(2));

  auto out = stop->stop(rec::ToggleTriggerMode::Hold);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NE(out->final_text.find("ello world"), std::string::npos) << out->final_text;
  EXPECT_FALSE(out->stop_already_handled);
  EXPECT_EQ(h.state->session.recording_session_id->load(), 0u);
  EXPECT_TRUE(h.state->capture.recording_samples.lock()->empty());

  // The pages saw processing, then idle.
  auto states = h.states();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2]["isProcessing"], true);
  EXPECT_EQ(states.back()["isRecording"], false);
  EXPECT_EQ(states.back()["isProcessing"], false);
}

TEST_F(ProgramStopTest, SilenceDeliversNothing) {
  load_model({{"text", "hello world"}});
  record(std::vector<float>(32000, 0.0f));
  auto out = stop->stop(rec::ToggleTriggerMode::HandsFree);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->final_text, "");
  EXPECT_TRUE(out->warning_kind.has_value());
}

TEST_F(ProgramStopTest, SpeechWithoutALoadedModelIsAnErrorAndTheRecorderStillEndsIdle) {
  record(std::vector<float>(32000, 0.1f));
  auto out = stop->stop(rec::ToggleTriggerMode::Hold);
  EXPECT_FALSE(out);
  EXPECT_EQ(h.states().back()["isProcessing"], false);
  EXPECT_EQ(h.state->session.recording_session_id->load(), 0u);
}

}  // namespace
}  // namespace tivro::program
