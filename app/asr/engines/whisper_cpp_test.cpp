#include "app/asr/engines/whisper_cpp.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/whisper/native.h"
#include "app/whisper/vad.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whisper_model.h"

namespace tivro::asr::engines {
namespace {

namespace ca = core::asr;
using J = nlohmann::json;

std::vector<float> speech(double secs) {
  return std::vector<float>(static_cast<std::size_t>(secs * 16000), 0.1f);
}

struct WhisperCppTest : ::testing::Test {
  testing::TempDir dir;
  WhisperCppEngine engine{ca::EngineConfig{.use_gpu = false, .n_threads = 2}};

  void load(J script = J::object()) {
    auto model = testing::write_whisper_model(dir / "models" / "m.gguf", std::move(script));
    ASSERT_TRUE(engine.load_model(ca::ModelFiles{model, {}, "gguf", "whisper-test"}));
  }
  int states() const { return whisper::native::stand_in_states_created(engine.native_context()); }
  std::vector<whisper::native::DecodeRecord> decodes() const {
    return whisper::native::stand_in_decodes(engine.native_context());
  }
};

TEST_F(WhisperCppTest, BeforeAnyModel) {
  EXPECT_FALSE(engine.is_loaded());
  EXPECT_EQ(engine.transcribe_buffer(speech(1), {}).error().message,
            "WhisperCpp engine not loaded - please load a model first");
  EXPECT_EQ(engine.pre_warm().error().message, "Cannot pre-warm: no model loaded");
  EXPECT_TRUE(engine.prepare_for_recording());
  EXPECT_EQ(engine.transcribe_file("x.wav", {}).error().message,
            "File transcription not yet implemented - use transcribe_buffer");
  EXPECT_EQ(engine.get_engine_info().name, "whisper.cpp");
  EXPECT_EQ(engine.get_engine_info().supported_formats, std::vector<std::string>{"gguf"});
}

TEST_F(WhisperCppTest, LoadingWarmsUpAndAFailedLoadKeepsThePreviousModel) {
  load(J{{"text", "hello"}});
  EXPECT_TRUE(engine.is_loaded());
  EXPECT_EQ(engine.get_config().model_id, "whisper-test");
  ASSERT_EQ(decodes().size(), 1u);  // one warm-up decode of silence
  EXPECT_EQ(states(), 2);           // the warm-up's state, then a fresh one ready

  auto ctx = engine.native_context();
  EXPECT_EQ(engine.load_model({dir / "models" / "m.gguf", {}, "ggml", "other"}).error().message,
            "WhisperCpp engine only supports GGUF format, got: ggml");
  EXPECT_EQ(engine.load_model({dir / "missing.gguf", {}, "gguf", "other"}).error().message,
            "Model file not found: \"" + (dir / "missing.gguf").string() + "\"");
  std::ofstream(dir / "broken.gguf") << "not a model";
  auto broken = engine.load_model({dir / "broken.gguf", {}, "gguf", "other"});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("Failed to load model into WhisperEngine"))
      << broken.error().message;
  EXPECT_EQ(engine.native_context(), ctx);
  EXPECT_TRUE(engine.is_loaded());
  EXPECT_EQ(engine.get_config().model_id, "whisper-test");
  EXPECT_EQ(engine.transcribe_buffer(speech(1), {})->text, "hello");
}

TEST_F(WhisperCppTest, ALanguageHintChangeResetsTheDecodingState) {
  load(J{{"text", "hello"}});
  ca::TranscribeOptions en;
  en.language = "EN";
  ASSERT_TRUE(engine.transcribe_buffer(speech(1), en));
  int after_first = states();
  ASSERT_TRUE(engine.transcribe_buffer(speech(1), en));
  EXPECT_EQ(states(), after_first);  // same hint: the state is kept
  ca::TranscribeOptions detect;
  detect.auto_detect_language = true;
  ASSERT_TRUE(engine.transcribe_buffer(speech(1), detect));
  EXPECT_EQ(states(), after_first + 1);
  ASSERT_TRUE(engine.transcribe_buffer(speech(1), {}));
  EXPECT_EQ(states(), after_first + 2);
}

TEST_F(WhisperCppTest, PerCallSettingsStayOnTheEngine) {
  load(J{{"text", "hello"}});
  ca::TranscribeOptions o;
  o.translate = true;
  o.multilingual_safety = true;
  ASSERT_TRUE(engine.transcribe_buffer(speech(1), o));
  EXPECT_TRUE(engine.whisper_config()->translate);
  EXPECT_EQ(engine.whisper_config()->decode_preset, whisper::DecodePreset::Safe);
  EXPECT_TRUE(decodes().back().params.translate);
  ASSERT_TRUE(engine.transcribe_buffer(speech(1), {}));
  EXPECT_FALSE(engine.whisper_config()->translate);
  EXPECT_EQ(engine.whisper_config()->decode_preset, whisper::DecodePreset::Fast);
}

TEST_F(WhisperCppTest, TranscriptWithoutWordTimingsIsOneSegmentOfTheClip) {
  load(J{{"text", "hi"}});
  auto r = engine.transcribe_buffer(speech(2.5), {}).value();
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].text, "hi");
  EXPECT_EQ(r.segments[0].start_ms, 0u);
  EXPECT_EQ(r.segments[0].end_ms, 2500u);
  EXPECT_FALSE(r.segments[0].words);
  auto silent = engine.transcribe_buffer(std::vector<float>(16000, 0.0f), {}).value();
  EXPECT_TRUE(silent.segments.empty());
}

TEST_F(WhisperCppTest, WordTimingsBecomeSentenceSegments) {
  load(J{{"tokens", J::array({J::array({"▁Hello", 0, 40, 0.9}), J::array({"▁world.", 45, 90, 0.8}),
                              J::array({"▁Next", 95, 130, 0.7})})}});
  ca::TranscribeOptions o;
  o.enable_timestamps = true;
  o.language = "en";
  auto r = engine.transcribe_buffer(speech(2), o).value();
  ASSERT_EQ(r.segments.size(), 2u) << r.text;
  EXPECT_EQ(r.segments[0].text, "Hello world.");
  EXPECT_EQ(r.segments[0].start_ms, 0u);
  EXPECT_EQ(r.segments[0].end_ms, r.segments[0].words->back().end_ms);
  EXPECT_EQ(r.segments[0].words->size(), 2u);
  EXPECT_EQ(r.segments[1].text, "Next");
  EXPECT_EQ(r.segments[1].words->size(), 1u);
}

TEST(SegmentsFromWords, GapsAndDegenerateWords) {
  auto w = [](std::string t, std::uint64_t s, std::uint64_t e) {
    return ca::AsrWord{t, std::nullopt, s, e, 0.9f};
  };
  EXPECT_EQ(segments_from_words({w("a", 0, 100), w("b", 1400, 1500)}).size(), 2u);
  auto one = segments_from_words({w("a", 0, 100), w("b", 1299, 1400)});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, "a b");
  auto point = segments_from_words({w("x", 500, 500)});
  ASSERT_EQ(point.size(), 1u);
  EXPECT_EQ(point[0].end_ms, 501u);
  EXPECT_TRUE(segments_from_words({w("  ", 0, 10)}).empty());
  EXPECT_EQ(segments_from_words({w("終わり。", 0, 10), w("次", 20, 30)}).size(), 2u);
}

TEST_F(WhisperCppTest, TimestampedAutoDetectionRetriesInTheUsersLanguages) {
  // The first decode falls back on temperature; the retry fixes a language from the user's history.
  load(J{{"text", "hello"},
         {"texts", {{"de", "hallo"}}},
         {"decodes", J::array({J::object(), J{{"temperature_fallback", true}}})}});
  ca::TranscribeOptions o;
  o.enable_timestamps = true;
  o.auto_detect_language = true;
  o.language_history = {"de"};
  auto r = engine.transcribe_buffer(speech(2), o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "hallo");
  EXPECT_EQ(decodes().back().params.language, "de");
}

TEST_F(WhisperCppTest, VoiceActivityOnlyForRecordingsOfTwentyMinutes) {
  load(J{{"text", "long"}});
  ca::TranscribeOptions o;
  o.enable_vad = true;
  auto just_short = speech(1199.0);
  ASSERT_TRUE(engine.transcribe_buffer(just_short, o));
  EXPECT_FALSE(*engine.whisper_vad_enabled());
  EXPECT_FALSE(std::filesystem::exists(dir / "models" / "vad"));

  auto twenty_minutes = speech(1200.0);
  ASSERT_TRUE(engine.transcribe_buffer(twenty_minutes, o));
  EXPECT_TRUE(*engine.whisper_vad_enabled());
  EXPECT_TRUE(std::filesystem::exists(dir / "models" / "vad" / std::string(whisper::kBuiltinVadFileName)));

  ASSERT_TRUE(engine.transcribe_buffer(speech(1), o));
  EXPECT_FALSE(*engine.whisper_vad_enabled());
}

TEST_F(WhisperCppTest, AVoiceActivityModelThatCannotBeInstalledStillTranscribes) {
  load(J{{"text", "long"}});
  std::ofstream(dir / "models" / "vad") << "a file where the folder should be";
  ca::TranscribeOptions o;
  o.enable_vad = true;
  auto r = engine.transcribe_buffer(speech(1200.0), o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "long");
  EXPECT_FALSE(*engine.whisper_vad_enabled());
}

TEST_F(WhisperCppTest, StateIsRecycledAfterLongRuns) {
  load();
  int base = states();
  for (float s : {100.0f, 100.0f, 99.0f}) ASSERT_TRUE(engine.maybe_recycle_after_long_run(s));
  EXPECT_FLOAT_EQ(engine.cumulative_audio_secs(), 299.0f);
  ASSERT_TRUE(engine.maybe_recycle_after_long_run(1.0f));
  EXPECT_FLOAT_EQ(engine.cumulative_audio_secs(), 0.0f);
  ASSERT_TRUE(engine.maybe_recycle_after_long_run(180.0f));
  EXPECT_FLOAT_EQ(engine.cumulative_audio_secs(), 0.0f);
  ASSERT_TRUE(engine.prepare_for_recording());
  EXPECT_EQ(states(), base + 1);  // the recycled state is created afresh
}

}  // namespace
}  // namespace tivro::asr::engines
