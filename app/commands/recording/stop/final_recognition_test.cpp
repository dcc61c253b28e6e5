#include "app/commands/recording/stop/final_recognition.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/sim_clock.h"

namespace tivro::commands::recording {
namespace {

class FakeDecoder : public FinalAsrDecoder {
 public:
  bool present() override { return loaded; }
  bool ready_for_model(const std::string& model) override { return loaded && model == loaded_model; }
  std::expected<void, RecordingError> initialize_for_model(const std::string& model) override {
    initialized.push_back(model);
    if (init_error) return core::fail(RecordingErrorKind::Engine, *init_error);
    loaded = true;
    loaded_model = model;
    return {};
  }
  void set_initial_prompt(const std::optional<std::string>& p) override { prompt = p; }
  std::expected<std::optional<RecognitionOutput>, RecordingError> finish_native_capture_stream(
      std::size_t, std::size_t) override {
    return native;
  }
  std::expected<void, RecordingError> stop_recording_before_external_transcription() override {
    ++stops;
    return {};
  }
  std::expected<RecognitionOutput, RecordingError> transcribe_external_buffer(
      const std::vector<float>&, const std::optional<std::string>& language, bool auto_detect) override {
    calls.push_back(language.value_or(auto_detect ? "<auto>" : "<none>"));
    if (scripted.empty()) return RecognitionOutput{"default text", {}};
    auto next = scripted.front();
    scripted.pop_front();
    return next;
  }
  std::optional<std::string> last_detected_language() override { return detected; }

  bool loaded = true;
  std::string loaded_model = "parakeet";
  std::optional<std::string> init_error;
  std::vector<std::string> initialized;
  std::optional<std::string> prompt;
  std::expected<std::optional<RecognitionOutput>, RecordingError> native = std::nullopt;
  int stops = 0;
  std::vector<std::string> calls;
  std::deque<std::expected<RecognitionOutput, RecordingError>> scripted;
  std::optional<std::string> detected;
};

class FakeWhisper : public WhisperRecovery {
 public:
  std::expected<std::optional<WhisperRecoveryResult>, RecordingError> recover(
      const std::vector<float>&, const std::string&, bool, const std::optional<std::string>&) override {
    ++calls;
    return answer;
  }
  int calls = 0;
  std::expected<std::optional<WhisperRecoveryResult>, RecordingError> answer = std::nullopt;
};

LazySpeechConfirmation speech_says(bool yes) {
  return LazySpeechConfirmation(nullptr, false, 0, 0, 0, yes, nullptr);
}

auto samples_of(std::size_t n) {
  return std::make_shared<const std::vector<float>>(n, 0.1f);
}

TEST(DecodeModel, RetainedFallbackThenCloudStartFallback) {
  EXPECT_EQ(
      local_decode_model_id_after_cloud_failure("req", std::string("  "), true, std::string("cloud-fb")),
      "cloud-fb");
  EXPECT_EQ(local_decode_model_id_after_cloud_failure("req", std::string("kept"), false, std::nullopt),
            "kept");
  EXPECT_EQ(local_decode_model_id_after_cloud_failure("req", std::nullopt, false, std::string("cloud-fb")),
            "req");
}

TEST(DecodeModel, SessionLockHint) {
  const SessionLanguageLock early{"de", 4999}, late{"de", 5001}, ja{"ja", 100};
  EXPECT_EQ(final_asr_hint_from_session_lock("AUTO", {"en", "de"}, early, "whisper.cpp"), "de");
  EXPECT_EQ(final_asr_hint_from_session_lock("AUTO", {"en", "de"}, late, "whisper.cpp"), std::nullopt);
  EXPECT_EQ(final_asr_hint_from_session_lock("auto", {"en", "ja"}, ja, "nemotron-pack"), std::nullopt);
  EXPECT_EQ(final_asr_hint_from_session_lock("auto", {"ja"}, ja, "nemotron-pack"), "ja");
  EXPECT_EQ(final_asr_hint_from_session_lock("en", {"en"}, early, "whisper.cpp"), std::nullopt);
  EXPECT_EQ(final_asr_hint_from_session_lock("auto", {"fr"}, early, "whisper.cpp"), std::nullopt);
  EXPECT_EQ(final_asr_hint_from_session_lock("auto", {}, early, "parakeet-pack"), std::nullopt);
}

TEST(HintedDecode, LowConfidenceOrEmptyOnSpeechRetriesAutoDetect) {
  FakeDecoder d;
  auto yes = speech_says(true);
  RecognitionOutput low{"hallo", {RecognitionSegment{0, 10, "hallo", 0.81f, {}}}};
  d.scripted = {low, RecognitionOutput{"hello", {}}};
  EXPECT_EQ(transcribe_external_buffer_for_profile(d, {0.1f}, "auto", std::string("de"), yes)->text, "hello");
  EXPECT_EQ(d.calls, (std::vector<std::string>{"de", "<auto>"}));

  d.calls.clear();
  low.segments[0].confidence = 0.82f;
  d.scripted = {low};
  EXPECT_EQ(transcribe_external_buffer_for_profile(d, {0.1f}, "auto", std::string("de"), yes)->text, "hallo");
  EXPECT_EQ(d.calls.size(), 1u);

  d.calls.clear();
  auto no = speech_says(false);
  d.scripted = {RecognitionOutput{" ", {}}};
  EXPECT_EQ(transcribe_external_buffer_for_profile(d, {0.1f}, "auto", std::string("de"), no)->text, " ");
  EXPECT_EQ(d.calls.size(), 1u);

  d.calls.clear();
  d.scripted = {core::fail(RecordingErrorKind::Engine, "boom")};
  EXPECT_EQ(transcribe_external_buffer_for_profile(d, {0.1f}, "auto", std::string("de"), no).error().message,
            "boom");
}

TEST(LocalRecognition, PathsAndPromptReset) {
  FakeDecoder d;
  auto speech = speech_says(true);
  LocalRecognitionInputs in;
  in.requested_model = "parakeet";
  in.initial_prompt = "Tivro, Anjali";

  d.native = std::optional<RecognitionOutput>(RecognitionOutput{"native text", {}});
  auto r = run_local_final_recognition(in, &d, samples_of(16000), speech);
  EXPECT_EQ(r.output->text, "native text");
  EXPECT_EQ(d.stops, 0);
  EXPECT_EQ(d.prompt, std::nullopt);  // cleared again after the decode

  d.native = std::nullopt;
  r = run_local_final_recognition(in, &d, samples_of(16000), speech);
  EXPECT_EQ(r.output->text, "default text");
  EXPECT_EQ(d.stops, 1);

  r = run_local_final_recognition(in, &d, samples_of(0), speech);
  EXPECT_EQ(r.output->text, "");

  in.requested_model = "   ";
  r = run_local_final_recognition(in, &d, samples_of(10), speech);
  EXPECT_EQ(r.output.error(),
            (RecordingError{RecordingErrorKind::Engine, "Streaming decoder not initialized"}));
  EXPECT_TRUE(d.initialized.empty());

  in.requested_model = "whisper-small";
  d.init_error = "model file missing";
  r = run_local_final_recognition(in, &d, samples_of(10), speech);
  EXPECT_EQ(r.output.error().message, "model file missing");
  EXPECT_EQ(run_local_final_recognition(in, nullptr, samples_of(10), speech).output.error().message,
            "Streaming decoder not initialized");
}

struct AcceptanceTest : ::testing::Test {
  core::SimClock clock;
  FakeDecoder decoder;
  FakeWhisper whisper;
  AcceptanceInputs in;
  void SetUp() override {
    in.speech_gate_passed = true;
    in.preferred_languages = {"en", "de"};
    in.duration_s = 3;
  }
  LocalRecognition recognized(std::string text, std::optional<std::string> lang = "en") {
    LocalRecognition r;
    r.output = RecognitionOutput{std::move(text), {}};
    r.detected_language = std::move(lang);
    r.decode_model = "parakeet";
    return r;
  }
  LocalRecognition failed(std::string error) {
    LocalRecognition r;
    r.output = core::fail(RecordingErrorKind::Engine, std::move(error));
    r.decode_model = "parakeet";
    return r;
  }
};

TEST_F(AcceptanceTest, FailedRecognitionRecoversOnlyOnSpeech) {
  auto silent = speech_says(false);
  EXPECT_EQ(accept_transcript(in, failed("engine crashed"), &decoder, samples_of(48000), silent, &whisper, {},
                              {}, clock)
                .error()
                .message,
            "engine crashed");
  EXPECT_EQ(whisper.calls, 0);

  auto speech = speech_says(true);
  whisper.answer = std::optional<WhisperRecoveryResult>(
      WhisperRecoveryResult{"recovered words", "en", "whisper-base-q5_1"});
  auto a = accept_transcript(in, failed("engine crashed"), &decoder, samples_of(48000), speech, &whisper, {},
                             {}, clock);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "recovered words");
  EXPECT_EQ(a->local_model_for_logs, "whisper-base-q5_1");
  EXPECT_EQ(a->fallback_reason, "local_asr_error");

  whisper.answer = std::nullopt;
  EXPECT_EQ(accept_transcript(in, failed("engine crashed"), &decoder, samples_of(48000), speech, &whisper, {},
                              {}, clock)
                .error()
                .message,
            "engine crashed");
  whisper.answer = core::fail(RecordingErrorKind::Engine, "whisper broke");
  EXPECT_EQ(accept_transcript(in, failed("engine crashed"), &decoder, samples_of(48000), speech, &whisper, {},
                              {}, clock)
                .error()
                .message,
            "engine crashed");
}

TEST_F(AcceptanceTest, EmptyTextOnSpeechAndPinnedDictations) {
  auto speech = speech_says(true);
  decoder.loaded = false;  // no language retry
  whisper.answer = std::optional<WhisperRecoveryResult>(WhisperRecoveryResult{"found it", std::nullopt, "w"});
  auto a = accept_transcript(in, recognized("...", "en"), &decoder, samples_of(48000), speech, &whisper, {},
                             {}, clock);
  EXPECT_EQ(a->text, "found it");
  EXPECT_EQ(a->language, "en");
  EXPECT_EQ(a->fallback_reason, "empty_text_with_speech");

  in.cloud_pinned = true;
  a = accept_transcript(in, recognized(""), &decoder, samples_of(48000), speech, &whisper, {}, {}, clock);
  EXPECT_EQ(whisper.calls, 1);
  EXPECT_EQ(a->warning, StopWarningKind::CouldNotCatchThat);

  in.cloud_pinned = false;
  whisper.answer = std::nullopt;
  a = accept_transcript(in, recognized(""), &decoder, samples_of(48000), speech, &whisper, {}, {}, clock);
  EXPECT_EQ(a->warning, StopWarningKind::CouldNotCatchThat);
}

TEST_F(AcceptanceTest, LanguageMismatchRetryTakesTheFirstMatchingHint) {
  auto speech = speech_says(true);
  decoder.scripted = {RecognitionOutput{"hello there", {}}, RecognitionOutput{"hallo", {}}};
  auto text_lang = [](std::string_view t) {
    return std::optional<std::string>(t == "hello there" ? "en" : "de");
  };
  auto a = accept_transcript(in, recognized("bonjour la", "fr"), &decoder, samples_of(48000), speech,
                             &whisper, {}, text_lang, clock);
  EXPECT_EQ(a->text, "hello there");
  EXPECT_EQ(a->language, "en");
  EXPECT_TRUE(a->clear_low_confidence_hints);
  EXPECT_EQ(decoder.calls, std::vector<std::string>{"en"});

  decoder.calls.clear();
  in.cloud_asr_used = true;
  a = accept_transcript(in, recognized("bonjour la", "fr"), &decoder, samples_of(48000), speech, &whisper, {},
                        text_lang, clock);
  EXPECT_EQ(a->text, "bonjour la");
  EXPECT_TRUE(decoder.calls.empty());

  EXPECT_TRUE(determine_language_retry_candidates("auto", false, false, {"en"}, "fr", false).empty());
  EXPECT_TRUE(determine_language_retry_candidates("auto", false, true, {"en", "de"}, "fr", false).empty());
  EXPECT_TRUE(determine_language_retry_candidates("auto", true, false, {"en", "de"}, "fr", false).empty());
  EXPECT_TRUE(determine_language_retry_candidates("auto", false, false, {"en", "de"}, "DE", false).empty());
  EXPECT_EQ(
      determine_language_retry_candidates("AUTO", false, false, {"en", "de"}, std::nullopt, true).size(), 2u);
}

TEST_F(AcceptanceTest, ClearingRulesAndNotices) {
  auto silent = speech_says(false);
  int notices = 0;
  NoSoundNotice notice = [&](const std::optional<std::string>& trigger, float) {
    ++notices;
    return trigger != std::optional<std::string>("hold");
  };
  in.speech_gate_passed = false;
  in.trigger_mode = "hands-free";
  auto a = accept_transcript(in, recognized("stray words"), &decoder, samples_of(48000), silent, &whisper,
                             notice, {}, clock);
  EXPECT_EQ(a->text, "");
  EXPECT_EQ(a->warning, StopWarningKind::NothingCaptured);
  EXPECT_TRUE(a->no_sound_notice_shown);

  in.speech_gate_passed = true;
  decoder.loaded = false;
  a = accept_transcript(in, recognized("?!"), &decoder, samples_of(48000), silent, &whisper, notice, {},
                        clock);
  EXPECT_EQ(a->warning, StopWarningKind::CouldNotCatchThat);
  EXPECT_EQ(notices, 1);

  a = accept_transcript(in, recognized("real words"), &decoder, samples_of(48000), silent, &whisper, notice,
                        {}, clock);
  EXPECT_EQ(a->text, "real words");
  EXPECT_FALSE(a->warning);
}

}  // namespace
}  // namespace tivro::commands::recording
