#include "app/whisper/engine.h"

#include <gtest/gtest.h>

#include "app/whisper/native.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whisper_model.h"

namespace tivro::whisper {
namespace {

using testing::TempDir;
using testing::write_whisper_model;

WhisperConfig cpu_config() {
  WhisperConfig c;
  c.use_gpu = false;
  return c;
}

TEST(WhisperConfig, ThreadsFollowPhysicalCores) {
  const std::pair<unsigned, int> cases[] = {{4, 4}, {8, 6}, {10, 6}, {12, 8}, {16, 8}};
  for (auto [cores, threads] : cases) EXPECT_EQ(default_thread_count(cores), threads) << cores;
  WhisperConfig c;
  EXPECT_EQ(c.decode_preset, DecodePreset::Fast);
  EXPECT_TRUE(c.use_gpu);
  EXPECT_EQ(c.beam_size, 1);
}

TEST(WhisperEngine, LoadKeepsThePreviousModelOnFailureAndFloorsTheAudioContext) {
  TempDir dir;
  WhisperEngine engine(cpu_config());
  EXPECT_EQ(engine.model_audio_ctx(), 1500);
  auto missing = engine.load_model(dir / "nope.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, WhisperErrorKind::Model);
  EXPECT_EQ(missing.error().message, "Model file not found: \"" + (dir / "nope.bin").string() + "\"");
  EXPECT_FALSE(engine.is_loaded());

  auto small = write_whisper_model(dir / "small.bin", {{"audio_ctx", 300}});
  ASSERT_TRUE(engine.load_model(small));
  EXPECT_TRUE(engine.is_loaded());
  EXPECT_EQ(engine.model_audio_ctx(), 320);
  EXPECT_EQ(engine.config().model_path, small);

  std::ofstream(dir / "garbage.bin") << "not a model";
  EXPECT_EQ(engine.load_model(dir / "garbage.bin").error().message, "Failed to load whisper model");
  EXPECT_TRUE(engine.is_loaded());
  EXPECT_EQ(engine.config().model_path, small);
}

TEST(WhisperEngine, AccelerationLabelFollowsTheCoreMlEncoderFolder) {
  EXPECT_EQ(coreml_encoder_path("/m/ggml-large-v3-turbo-q5_0.bin"),
            "/m/ggml-large-v3-turbo-encoder.mlmodelc");
  EXPECT_EQ(coreml_encoder_path("/m/whisper-large-v3-turbo-q5.bin"),
            "/m/whisper-large-v3-turbo-q5-encoder.mlmodelc");
  TempDir dir;
  auto model = write_whisper_model(dir / "ggml-large-v3-turbo-q8_0.bin");
  WhisperConfig gpu;
  WhisperEngine a(gpu);
  ASSERT_TRUE(a.load_model(model));
  EXPECT_EQ(a.acceleration_label(), "Metal (CoreML encoder not installed)");
  std::filesystem::create_directories(dir / "ggml-large-v3-turbo-encoder.mlmodelc");
  ASSERT_TRUE(a.load_model(model));
  EXPECT_EQ(a.acceleration_label(), "Metal+CoreML encoder");
  WhisperEngine b(cpu_config());
  ASSERT_TRUE(b.load_model(model));
  EXPECT_EQ(b.acceleration_label(), "CPU only");
}

TEST(WhisperEngine, StateLifecycle) {
  TempDir dir;
  WhisperEngine engine(cpu_config());
  EXPECT_EQ(engine.ensure_state_ready().error(),
            (WhisperError{WhisperErrorKind::NotLoaded, "Model not loaded - cannot create state"}));
  ASSERT_TRUE(engine.load_model(write_whisper_model(dir / "m.bin")));
  const auto before = engine.state_touched_at();
  ASSERT_TRUE(engine.ensure_state_ready());
  const auto first = engine.state_touched_at();
  ASSERT_TRUE(engine.ensure_state_ready());
  EXPECT_EQ(native::stand_in_states_created(engine.native_context()), 1);
  EXPECT_GE(first, before);
  EXPECT_GE(engine.state_touched_at(), first);

  engine.reset_state();
  ASSERT_TRUE(engine.ensure_state_ready());
  EXPECT_EQ(native::stand_in_states_created(engine.native_context()), 2);

  engine.unload_model();
  EXPECT_FALSE(engine.is_loaded());
  std::vector<float> audio(16000, 0.1f);
  EXPECT_EQ(engine.transcribe(audio, std::nullopt).error().message,
            "Model not loaded - please download and load a model first");
}

TEST(WhisperEngine, StateCreationFailureIsReported) {
  TempDir dir;
  WhisperEngine engine(cpu_config());
  ASSERT_TRUE(engine.load_model(write_whisper_model(dir / "m.bin", {{"fail_state", true}})));
  EXPECT_EQ(engine.ensure_state_ready().error().message, "Failed to create whisper state");
  std::vector<float> audio(16000, 0.1f);
  EXPECT_EQ(engine.transcribe(audio, std::nullopt).error().message, "Failed to create whisper state");
}

}  // namespace
}  // namespace tivro::whisper
