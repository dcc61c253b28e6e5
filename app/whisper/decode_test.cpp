#include <gtest/gtest.h>

#include "app/whisper/engine.h"
#include "app/whisper/native.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whisper_model.h"

namespace tivro::whisper {
namespace {

using testing::TempDir;
using testing::write_whisper_model;
using J = nlohmann::json;

std::vector<float> speech(double secs) {
  return std::vector<float>(static_cast<std::size_t>(secs * 16000), 0.1f);
}

struct Fixture {
  explicit Fixture(nlohmann::json script = nlohmann::json::object(), WhisperConfig config = {}) {
    config.use_gpu = false;
    engine = std::make_unique<WhisperEngine>(config);
    model = write_whisper_model(dir / "models" / "m.bin", std::move(script));
    EXPECT_TRUE(engine->load_model(model));
  }
  std::vector<native::DecodeRecord> decodes() const {
    return native::stand_in_decodes(engine->native_context());
  }
  int states() const { return native::stand_in_states_created(engine->native_context()); }
  TempDir dir;
  std::filesystem::path model;
  std::unique_ptr<WhisperEngine> engine;
};

TEST(WhisperDecoding, PrimaryPlanAloneAndItsStateIsReused) {
  Fixture f(J{{"text", " hello   world "}});
  auto r = f.engine->transcribe(speech(2), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "hello   world");
  EXPECT_FALSE(r->words);
  ASSERT_TRUE(f.engine->transcribe(speech(2), std::nullopt));
  EXPECT_EQ(f.decodes().size(), 2u);
  EXPECT_EQ(f.states(), 1);  // the second call reused the first state
  const auto all = f.decodes();
  const auto& p = all[0];
  EXPECT_EQ(p.n_samples, 32000u + 9600u);
  EXPECT_EQ(p.params.strategy, native::SamplingStrategy::Greedy);
  EXPECT_EQ(p.params.greedy.best_of, 2);
  EXPECT_EQ(p.params.audio_ctx, 1500);
  EXPECT_TRUE(p.params.no_timestamps);
  EXPECT_FALSE(p.params.token_timestamps);
  EXPECT_TRUE(p.params.suppress_blank);
  EXPECT_EQ(p.params.temperature_inc, 0.0f);
}

TEST(WhisperDecoding, SilenceGivesEmptyTextAndEmptyBufferIsPaddedSilence) {
  Fixture f;
  auto r = f.engine->transcribe(std::vector<float>{}, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "");
  EXPECT_EQ(f.decodes()[0].n_samples, 9600u);
  EXPECT_EQ(f.decodes()[0].params.greedy.best_of, 2);
}

TEST(WhisperDecoding, LowLanguageConfidenceRetriesOnlyLongerClips) {
  const nlohmann::json script = {{"decodes",
                                  {{{"language", "de"}, {"probability", 0.3}, {"text", "erste"}},
                                   {{"language", "de"}, {"probability", 0.2}, {"text", "zweite"}}}}};
  {
    Fixture f(script);
    auto r = f.engine->transcribe_with_auto_detect(speech(3), std::nullopt, std::nullopt, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "erste");
    EXPECT_EQ(r->language, "de");
    EXPECT_EQ(f.decodes().size(), 1u);
  }
  {
    Fixture f(script);
    auto r = f.engine->transcribe_with_auto_detect(speech(6), std::nullopt, std::nullopt, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "zweite");  // accepted although its confidence is low too
    ASSERT_EQ(f.decodes().size(), 2u);
    EXPECT_EQ(f.decodes()[1].state_serial, 2);
    EXPECT_EQ(f.decodes()[1].params.logprob_thold, -0.5f);
  }
}

TEST(WhisperDecoding, RetryFixesTheNextLanguageFromHistoryThenAllowList) {
  Fixture f(J{{"texts", {{"fr", "bonjour"}}}, {"decodes", {{{"language", "de"}, {"probability", 0.3}}}}});
  auto r = f.engine->transcribe_with_auto_detect(speech(6), std::nullopt,
                                                 std::vector<std::string>{"en", "fr"}, {"de", "fr"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "bonjour");
  EXPECT_EQ(r->language, "fr");
  ASSERT_EQ(f.decodes().size(), 2u);
  EXPECT_EQ(f.decodes()[0].params.language, std::nullopt);
  EXPECT_EQ(f.decodes()[1].params.language, "fr");
}

TEST(WhisperDecoding, TemperatureFallbackSignalMovesOnWithBeamSearch) {
  Fixture f(J{{"decodes", {{{"temperature_fallback", true}}}}});
  auto r = f.engine->transcribe_with_language(speech(2), std::nullopt, "en", std::nullopt, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(f.decodes().size(), 2u);
  EXPECT_EQ(f.decodes()[0].params.strategy, native::SamplingStrategy::Greedy);
  EXPECT_EQ(f.decodes()[1].params.strategy, native::SamplingStrategy::BeamSearch);
  EXPECT_EQ(f.decodes()[1].params.beam_search.beam_size, 2);
  EXPECT_EQ(r->language, "en");
}

TEST(WhisperDecoding, SafeRetryShrinksTheAudioContext) {
  for (auto [ctx, expected] : {std::pair{1500, 1088}, std::pair{320, 320}}) {
    Fixture f(J{{"audio_ctx", ctx}, {"decodes", {{{"fail", true}}, {{"fail", true}}}}});
    auto r = f.engine->transcribe(speech(10), std::nullopt);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(f.decodes().size(), 3u);
    const auto all = f.decodes();
    const auto& safe = all[2].params;
    EXPECT_EQ(safe.audio_ctx, expected);
    EXPECT_EQ(safe.strategy, native::SamplingStrategy::BeamSearch);
    EXPECT_FALSE(safe.suppress_blank);
    EXPECT_EQ(safe.temperature_inc, 0.2f);
  }
  Fixture f(J{{"decodes", {{{"fail", true}}, {{"fail", true}}, {{"fail", true}}}}});
  auto r = f.engine->transcribe(speech(2), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Safe retry failed: whisper_full_with_state returned -2");
  EXPECT_EQ(f.decodes()[2].n_samples, 32000u + 4480u);  // short clip: smaller padding
}

TEST(WhisperDecoding, LowConfidenceTextSurvivesWhenEveryLaterAttemptFails) {
  Fixture f(J{
      {"decodes",
       {{{"language", "de"}, {"probability", 0.3}, {"text", "kept"}}, {{"fail", true}}, {{"fail", true}}}}});
  auto r = f.engine->transcribe_with_auto_detect(speech(6), std::nullopt, std::nullopt, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "kept");
}

TEST(WhisperDecoding, WordsAssembleTokensAndShiftByTheAddedSilence) {
  const nlohmann::json tokens = {{"[_BEG_]", 0, 0, 1.0},
                                 {"\xE2\x96\x81Hello", 15, 50, 0.8},
                                 {",", 50, 55, 0.6},
                                 {"\xE2\x96\x81world", 60, 90, 1.5},
                                 {"<|endoftext|>", 90, 90, 1.0}};
  Fixture f(J{{"text", "Hello, world"}, {"tokens", tokens}});
  auto r = f.engine->transcribe_with_word_confidences(speech(3), std::nullopt, "en", false);
  ASSERT_TRUE(r && r->words);
  ASSERT_EQ(r->words->size(), 2u);
  const auto& hello = (*r->words)[0];
  EXPECT_EQ(hello.text, "Hello,");
  EXPECT_EQ(hello.start_ms, 0u);  // 150 ms minus the 200 ms of added silence, floored
  EXPECT_EQ(hello.end_ms, 350u);
  EXPECT_NEAR(hello.confidence, 0.7f, 1e-6);
  EXPECT_EQ((*r->words)[1], (WhisperWord{"world", 400, 700, 1.0f}));  // probability clamped
  EXPECT_FALSE(f.decodes()[0].params.no_timestamps);
  EXPECT_TRUE(f.decodes()[0].params.token_timestamps);

  Fixture g(
      J{{"text", "Hello, world"}, {"tokens", tokens}, {"decodes", {{{"fail", true}}, {{"fail", true}}}}});
  auto safe = g.engine->transcribe_with_word_confidences(speech(3), std::nullopt, "en", false);
  ASSERT_TRUE(safe && safe->words);
  EXPECT_EQ(safe->words->front().start_ms, 70u);
}

TEST(WhisperDecoding, VoiceActivityPlanUsesTheFullAudioOrIsSkipped) {
  Fixture f(J{{"decodes", {{{"fail", true}}}}});
  f.engine->set_vad_enabled(true);
  auto full = speech(12);
  auto r = f.engine->transcribe(speech(4), std::span<const float>(full));
  ASSERT_TRUE(r);
  ASSERT_EQ(f.decodes().size(), 2u);
  const auto all = f.decodes();
  const auto& vad = all[1];
  EXPECT_TRUE(vad.params.vad);
  EXPECT_EQ(vad.n_samples, full.size() + 9600);
  EXPECT_EQ(*vad.params.vad_model_path, (f.dir / "models" / "vad" / "ggml-silero-v5.1.2.bin").string());
  EXPECT_EQ(vad.params.vad_params.min_speech_duration_ms, 250);
  EXPECT_TRUE(std::filesystem::exists(*vad.params.vad_model_path));

  // A folder where the model cannot be written: the plan is skipped and no-context runs.
  Fixture g(J{{"decodes", {{{"fail", true}}}}});
  std::ofstream(g.dir / "models" / "vad") << "a file where the folder should be";
  g.engine->set_vad_enabled(true);
  ASSERT_TRUE(g.engine->transcribe(speech(4), std::span<const float>(full)));
  ASSERT_EQ(g.decodes().size(), 2u);
  EXPECT_EQ(g.decodes()[1].params.logprob_thold, -0.5f);
  EXPECT_FALSE(g.decodes()[1].params.vad);  // no runtime settings were given
}

}  // namespace
}  // namespace tivro::whisper
