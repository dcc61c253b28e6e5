#include "app/asr/streaming.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_engine.h"

namespace tivro::asr {
namespace {

using core::asr::EngineType;
using testing::ScriptedEngine;

std::vector<float> tone(std::size_t n, float level = 0.1f) {
  return std::vector<float>(n, level);
}
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

struct Fixture {
  explicit Fixture(EngineType type = EngineType::WhisperCpp, bool native = false,
                   StreamingDecoderConfig config = dictation_decoder_config()) {
    auto owned = std::make_unique<ScriptedEngine>(type, native);
    engine = owned.get();
    decoder = std::make_unique<AsrStreamingDecoder>(std::move(owned), config);
  }
  ScriptedEngine* engine;
  std::unique_ptr<AsrStreamingDecoder> decoder;
};

TEST(StreamingDecoderRecording, DropsChunksWhenIdleAndKeepsSamplesAcrossASecondStart) {
  Fixture f;
  EXPECT_TRUE(f.decoder->push_audio_chunk(tone(16000)));
  EXPECT_EQ(f.decoder->buffered_samples(), 0u);
  EXPECT_TRUE(f.decoder->snapshot_window_copy().empty());

  ASSERT_TRUE(f.decoder->start_recording());
  EXPECT_TRUE(f.decoder->push_audio_chunk(tone(1000)));
  ASSERT_TRUE(f.decoder->start_recording());
  EXPECT_EQ(f.decoder->buffered_samples(), 1000u);
  EXPECT_TRUE(f.decoder->is_recording());
}

TEST(StreamingDecoderRecording, KeepsOnlyTheLastMaxDurationAndLast18Seconds) {
  Fixture f;
  f.decoder->update_max_duration(1);
  EXPECT_TRUE(f.decoder->start_recording());
  auto samples = ramp(20000);
  EXPECT_TRUE(f.decoder->push_audio_chunk(samples));
  EXPECT_EQ(f.decoder->buffered_samples(), 16000u);
  EXPECT_EQ(f.decoder->buffered_copy().front(), 4000.0f);
  // Many chunks past the limit (the dropped front is reclaimed in batches): always the newest second.
  std::vector<float> chunk(1600);
  float next = 20000.0f;
  for (int i = 0; i < 200; ++i) {
    for (auto& x : chunk) x = next++;
    EXPECT_TRUE(f.decoder->push_audio_chunk(chunk));
    ASSERT_EQ(f.decoder->buffered_samples(), 16000u);
  }
  auto kept = f.decoder->buffered_copy();
  EXPECT_EQ(kept.front(), next - 16000.0f);
  EXPECT_EQ(kept.back(), next - 1.0f);
  EXPECT_TRUE(f.decoder->stop_recording_with_auto_detect_result({}));
  EXPECT_EQ(f.engine->transcriptions.back().samples, 16000u);

  Fixture g;
  EXPECT_TRUE(g.decoder->start_recording());
  auto second = ramp(16000);
  for (int s = 0; s < 30; ++s) {
    for (auto& x : second) x += 1.0f;  // each second distinct
    EXPECT_TRUE(g.decoder->push_audio_chunk(second));
  }
  auto window = g.decoder->snapshot_window_copy();
  ASSERT_EQ(window.size(), 288000u);
  EXPECT_EQ(window.front(), 0.0f + 13.0f);  // second 13 (1-based values) starts the window
  EXPECT_EQ(window.back(), 15999.0f + 30.0f);
  EXPECT_EQ(g.decoder->buffered_samples(), 480000u);
}

TEST(StreamingDecoderRecording, SettingsAreNormalised) {
  Fixture f;
  f.decoder->set_initial_prompt("   ");
  EXPECT_EQ(f.decoder->initial_prompt(), std::nullopt);
  f.decoder->set_initial_prompt("  Tivro names ");
  EXPECT_EQ(f.decoder->initial_prompt(), "Tivro names");
  EXPECT_TRUE(f.decoder->start_recording());
  EXPECT_EQ(f.decoder->initial_prompt(), std::nullopt);  // the start clears it

  f.decoder->set_language_hint("EN");
  f.decoder->set_language_allowlist({"DE", "Fr", "DE"});
  EXPECT_TRUE(f.decoder->stop_capture_without_transcription());
  EXPECT_TRUE(f.decoder->start_recording());
  EXPECT_TRUE(f.decoder->push_audio_chunk(tone(16000)));
  auto result = f.decoder->stop_recording_with_auto_detect_result({});
  ASSERT_TRUE(result);
  const auto& options = f.engine->transcriptions.back().options;
  EXPECT_EQ(options.language, "en");
  EXPECT_FALSE(options.auto_detect_language);  // a given language wins over detection
  EXPECT_EQ(options.language_allowlist, (std::vector<std::string>{"de", "fr", "de"}));
}

TEST(StreamingDecoderNative, TrustsTheStreamOnlyWithinTheAllowedSampleDifference) {
  for (std::size_t pushed : {14400u, 14399u}) {
    Fixture f(EngineType::NemoTronPack, true);
    EXPECT_TRUE(f.decoder->start_recording());
    EXPECT_EQ(f.engine->begins, 1);
    EXPECT_TRUE(f.engine->stream_options.auto_detect_language);
    EXPECT_TRUE(f.decoder->push_audio_chunk(tone(pushed)));
    auto result = f.decoder->finish_native_capture_stream_result(16000, 1600);
    ASSERT_TRUE(result);
    if (pushed == 14400u) {
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->text, "streamed");
      EXPECT_EQ(f.decoder->last_detected_language(), "de");
      EXPECT_EQ(f.engine->cancels, 0);
    } else {
      EXPECT_FALSE(result->has_value());
      EXPECT_EQ(f.engine->cancels, 1);
      EXPECT_EQ(f.engine->finishes, 0);
    }
    EXPECT_FALSE(f.decoder->is_recording());
    EXPECT_EQ(f.decoder->buffered_samples(), 0u);
  }
}

TEST(StreamingDecoderNative, WithoutNativeStreamFinishLeavesBuffersForTheCanonicalPath) {
  Fixture f;
  EXPECT_TRUE(f.decoder->start_recording());
  EXPECT_TRUE(f.decoder->push_audio_chunk(tone(8000)));
  auto result = f.decoder->finish_native_capture_stream_result(8000, 1600);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(f.decoder->buffered_samples(), 8000u);
  EXPECT_EQ(f.engine->begins, 0);
}

TEST(StreamingDecoderNative, FeedFailureStopsFeedingButKeepsEverySample) {
  Fixture f(EngineType::NemoTronPack, true);
  f.engine->fail_push_after = "stream broke";
  f.engine->fail_push_threshold = 1000;
  EXPECT_TRUE(f.decoder->start_recording());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(f.decoder->push_audio_chunk(tone(1000)));
  EXPECT_EQ(f.decoder->buffered_samples(), 4000u);
  auto state = f.decoder->native_capture_state();
  EXPECT_EQ(state.last_error, "stream broke");
  EXPECT_FALSE(state.active);
  EXPECT_EQ(state.samples_pushed, 1000u);
  auto result = f.decoder->finish_native_capture_stream_result(4000, 1600);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(f.engine->cancels, 1);
}

TEST(StreamingDecoderNative, FailedStartIsRecordedAndTheRecordingGoesOn) {
  Fixture f(EngineType::NemoTronPack, true);
  f.engine->fail_begin = "no model";
  f.decoder->set_language_hint("de");
  EXPECT_TRUE(f.decoder->start_recording());
  EXPECT_EQ(f.engine->stream_options.language, "de");
  EXPECT_FALSE(f.engine->stream_options.auto_detect_language);
  EXPECT_TRUE(f.decoder->push_audio_chunk(tone(1600)));
  EXPECT_EQ(f.engine->native_pushed, 0u);
  EXPECT_EQ(f.decoder->native_capture_state().last_error, "no model");
  EXPECT_TRUE(f.decoder->stop_capture_without_transcription());
  EXPECT_EQ(f.engine->cancels, 1);
}

TEST(StreamingDecoderFinal, StopWhileIdleGivesTheEmptyResult) {
  Fixture f;
  auto result = f.decoder->stop_recording_with_language_result("en", {});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, core::asr::AsrTranscription{});
  EXPECT_TRUE(f.engine->transcriptions.empty());
}

TEST(StreamingDecoderFinal, TimestampsAndParakeetPaddingFollowDurationAndEngine) {
  struct Case {
    EngineType type;
    std::size_t samples;
    bool auto_detect;
    bool timestamps;
    std::size_t reaches_engine;
  };
  const Case cases[] = {
      {EngineType::WhisperCpp, 25 * 16000, true, true, 25 * 16000},
      {EngineType::WhisperCpp, 25 * 16000, false, false, 25 * 16000},
      {EngineType::ParakeetPack, 25 * 16000, true, false, 25 * 16000},
      {EngineType::ParakeetPack, 30 * 16000, false, true, 30 * 16000},
      {EngineType::NemoTronPack, 30 * 16000, true, true, 30 * 16000},
      {EngineType::ParakeetPack, 8000, false, false, 16000},
      {EngineType::WhisperCpp, 8000, false, false, 8000},
  };
  for (const auto& c : cases) {
    Fixture f(c.type);
    EXPECT_TRUE(f.decoder->start_recording());
    EXPECT_TRUE(f.decoder->push_audio_chunk(tone(c.samples)));
    auto result = c.auto_detect ? f.decoder->stop_recording_with_auto_detect_result({})
                                : f.decoder->stop_recording_with_language_result(std::nullopt, {});
    ASSERT_TRUE(result);
    ASSERT_EQ(f.engine->transcriptions.size(), 1u);
    const auto& call = f.engine->transcriptions[0];
    EXPECT_EQ(call.options.enable_timestamps, c.timestamps) << core::asr::to_string(c.type);
    EXPECT_EQ(call.samples, c.reaches_engine);
    EXPECT_FALSE(call.options.enable_vad);
  }
}

TEST(StreamingDecoderFinal, PromptVocabularyHistoryAndBufferRelease) {
  Fixture f;
  EXPECT_TRUE(f.decoder->start_recording());
  f.decoder->set_initial_prompt("Tivro");
  EXPECT_TRUE(f.decoder->push_audio_chunk(tone(16000)));
  auto result = f.decoder->stop_recording_with_auto_detect_result({"Tivro"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "hello world");
  EXPECT_EQ(f.engine->prompts, (std::vector<std::optional<std::string>>{"Tivro", std::nullopt}));
  EXPECT_EQ(f.engine->vocabularies, (std::vector<std::vector<std::string>>{{"Tivro"}, {}}));
  EXPECT_EQ(f.engine->transcriptions[0].vocabulary, std::vector<std::string>{"Tivro"});
  EXPECT_EQ(f.decoder->last_detected_language(), "en");
  EXPECT_EQ(f.decoder->language_history(), std::vector<std::string>{"en"});
  EXPECT_EQ(f.decoder->buffered_samples(), 0u);
  EXPECT_EQ(f.engine->recycled, std::vector<float>{1.0f});
  EXPECT_EQ(f.decoder->initial_prompt(), "Tivro");  // stays stored until the next start

  // The next transcription carries the history.
  std::vector<float> external = tone(16000);
  ASSERT_TRUE(f.decoder->transcribe_external_buffer_result(external, std::nullopt, true, {}));
  EXPECT_EQ(f.engine->transcriptions[1].options.language_history, std::vector<std::string>{"en"});
}

TEST(StreamingDecoderFinal, FailedTranscriptionKeepsTheAudio) {
  Fixture f;
  f.engine->fail_transcribe = "decoder crashed";
  EXPECT_TRUE(f.decoder->start_recording());
  EXPECT_TRUE(f.decoder->push_audio_chunk(tone(16000)));
  auto result = f.decoder->stop_recording_with_auto_detect_result({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "decoder crashed");
  EXPECT_EQ(f.decoder->buffered_samples(), 16000u);
  EXPECT_EQ(f.engine->prompts.back(), std::nullopt);  // engine prompt cleared regardless
  // A retry on the same audio succeeds.
  f.engine->fail_transcribe.reset();
  EXPECT_EQ(f.decoder->flush_and_transcribe_with_auto_detect_result({})->text, "hello world");
}

TEST(StreamingDecoderFinal, RecycleFailureDoesNotLoseTheTranscript) {
  Fixture f;
  f.engine->fail_recycle = "Failed to lock cumulative audio: poisoned";
  EXPECT_TRUE(f.decoder->start_recording());
  EXPECT_TRUE(f.decoder->push_audio_chunk(tone(16000)));
  auto result = f.decoder->stop_recording_with_auto_detect_result({});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "hello world");
  EXPECT_EQ(f.decoder->buffered_samples(), 0u);
}

TEST(StreamingDecoderFinal, LongRecordingsAreTrimmedAndSegmented) {
  const std::size_t sr = 16000;
  const std::size_t total = 1250 * sr;
  // speech from `start` s until `end_before` s before the end
  auto recording = [&](double start, double end_before) {
    std::vector<float> v(total, 0.0f);
    auto a = static_cast<std::size_t>(start * sr);
    auto b = total - static_cast<std::size_t>(end_before * sr);
    std::fill(v.begin() + a, v.begin() + b, 0.1f);
    return v;
  };
  struct Case {
    double start, end_before;
    std::size_t lead, tail;
  };
  const Case cases[] = {
      {3.0, 0.5, static_cast<std::size_t>(2.7 * sr), 0},
      {1.5, 0.5, 0, 0},
      {1.5, 5.0, 0, static_cast<std::size_t>(4.7 * sr)},
  };
  for (const auto& c : cases) {
    auto v = recording(c.start, c.end_before);
    auto trimmed = trim_silence(v, sr);
    EXPECT_EQ(trimmed.lead, c.lead) << c.start;
    EXPECT_EQ(trimmed.tail, c.tail) << c.end_before;
    EXPECT_EQ(v.size(), total - c.lead - c.tail);
  }
  // Isolated voiced windows (never 8 in a row) leave the recording whole, but it is still long.
  std::vector<float> sparse(total, 0.0f);
  for (std::size_t w = 0; w < total / 320; w += 2) sparse[w * 320] = 1.0f;
  auto copy = sparse;
  auto trimmed = trim_silence(copy, sr);
  EXPECT_EQ(trimmed.lead + trimmed.tail, 0u);

  Fixture f;
  ASSERT_TRUE(f.decoder->transcribe_external_buffer_result(sparse, "en", false, {}));
  const auto& options = f.engine->transcriptions[0].options;
  EXPECT_TRUE(options.enable_vad);
  ASSERT_TRUE(options.fallback_full_audio);
  EXPECT_EQ(options.fallback_full_audio->size(), total);
}

TEST(StreamingDecoderPreview, NeedsEightHundredMillisecondsAndReportsWords) {
  for (std::size_t samples : {12640u, 12800u}) {  // 0.79 s and 0.8 s
    Fixture f;
    EXPECT_TRUE(f.decoder->start_recording());
    EXPECT_TRUE(f.decoder->push_audio_chunk(tone(samples)));
    auto snapshot = f.decoder->capture_streaming_snapshot();
    ASSERT_TRUE(snapshot);
    if (samples == 12640u) {
      EXPECT_FALSE(snapshot->has_value());
      EXPECT_TRUE(f.engine->transcriptions.empty());
    } else {
      ASSERT_TRUE(snapshot->has_value());
      EXPECT_EQ((*snapshot)->duration_ms, 800u);
      EXPECT_EQ((*snapshot)->text, "hello world");
      ASSERT_TRUE((*snapshot)->words);
      EXPECT_EQ((*snapshot)->words->front().first, "hello");
      EXPECT_TRUE(f.engine->prompts.empty());  // previews use no prompt
    }
  }
}

TEST(StreamingDecoderPreview, SkipsWhileANativeStreamIsOpen) {
  // A preview would run an offline call on the recogniser of the open stream and reset it.
  Fixture f(EngineType::NemoTronPack, true);
  EXPECT_TRUE(f.decoder->start_recording());
  EXPECT_TRUE(f.decoder->push_audio_chunk(tone(32000)));
  auto snapshot = f.decoder->capture_streaming_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->has_value());
  EXPECT_TRUE(f.engine->transcriptions.empty());
  auto final_result = f.decoder->finish_native_capture_stream_result(32000, 1600);
  ASSERT_TRUE(final_result && final_result->has_value());
  EXPECT_EQ(f.engine->native_pushed, 32000u);
}

}  // namespace
}  // namespace tivro::asr
