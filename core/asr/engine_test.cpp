#include "core/asr/engine.h"

#include <gtest/gtest.h>

namespace tivro::core::asr {
namespace {

TEST(EngineType, ParsesNamesLeniently) {
  struct Case {
    std::string_view name;
    std::optional<EngineType> expected;
  };
  const Case cases[] = {
      {"  Whisper.CPP ", EngineType::WhisperCpp},
      {"Sherpa_ONNX", EngineType::SherpaOnnx},
      {"CoreML", EngineType::ParakeetPack},
      {"NemoTron-CoreML", EngineType::NemoTronPack},
      {"", std::nullopt},
      {"parakeet", std::nullopt},
      {"ort", EngineType::OnnxRuntime},
      {"nemo", EngineType::NeMo},
  };
  for (const auto& c : cases) EXPECT_EQ(try_from_engine_name(c.name), c.expected) << c.name;
  EXPECT_EQ(engine_type_from_string("no-such-engine"), EngineType::WhisperCpp);
  for (int v = 0; v <= 5; ++v) {
    auto type = static_cast<EngineType>(v);
    EXPECT_EQ(try_from_engine_name(to_string(type)), type) << to_string(type);
  }
}

TEST(EngineInfo, JsonKeepsKeyOrder) {
  EngineInfo info{"n", "1", {"f32"}, {"cpu"}, true, false};
  EXPECT_EQ(to_json(info).dump(),
            R"({"name":"n","version":"1","supported_formats":["f32"],"hardware_acceleration":["cpu"],)"
            R"("batch_processing":true,"streaming_support":false})");
  VocabularyBoostMetadata meta{true, 2, {"a"}, {}, true};
  EXPECT_EQ(to_json(meta).dump(),
            R"({"enabled":true,"term_count":2,"detected_terms":["a"],"applied_terms":[],)"
            R"("transcript_changed":true})");
}

// Records every vocabulary call; transcription and vocabulary set-up fail on request.
class RecordingEngine : public AsrEngine {
 public:
  std::vector<std::vector<std::string>> vocab_calls;
  bool fail_transcribe = false;
  bool fail_set = false;

  AsrResult<AsrTranscription> transcribe_file(const std::filesystem::path&, TranscribeOptions) override {
    return AsrTranscription{};
  }
  AsrResult<AsrTranscription> transcribe_buffer(std::span<const float>, TranscribeOptions) override {
    if (fail_transcribe) return core::fail(AsrErrorKind::Failed, "boom");
    return AsrTranscription{.text = "ok"};
  }
  AsrResult<void> load_model(const ModelFiles&) override { return {}; }
  bool is_loaded() const override { return true; }
  EngineConfig get_config() const override { return {}; }
  AsrResult<void> pre_warm() override { return {}; }
  EngineInfo get_engine_info() const override { return {}; }
  AsrResult<void> set_custom_vocabulary(const std::vector<std::string>& terms) override {
    vocab_calls.push_back(terms);
    if (fail_set && !terms.empty()) return core::fail(AsrErrorKind::Invalid, "rejected");
    return {};
  }
};

TEST(AsrEngineDefaults, NativeCaptureIsUnsupportedButCancelSucceeds) {
  RecordingEngine engine;
  EXPECT_FALSE(engine.supports_native_capture_stream());
  EXPECT_EQ(engine.begin_native_capture_stream({}).error().message, kNativeCaptureUnsupported);
  EXPECT_EQ(engine.begin_native_capture_stream({}).error().kind, AsrErrorKind::Unsupported);
  float s = 0;
  EXPECT_EQ(engine.push_native_capture_samples({&s, 1}).error().message, kNativeCaptureUnsupported);
  EXPECT_EQ(engine.finish_native_capture_stream().error().message, kNativeCaptureUnsupported);
  EXPECT_TRUE(engine.cancel_native_capture_stream());
}

TEST(AsrEngineDefaults, VocabularyAppliesForOneCallOnly) {
  std::vector<float> audio(16);
  {
    RecordingEngine engine;
    EXPECT_EQ(engine.transcribe_buffer_with_custom_vocabulary(audio, {}, {})->text, "ok");
    EXPECT_TRUE(engine.vocab_calls.empty());
  }
  {
    RecordingEngine engine;
    engine.fail_transcribe = true;
    auto r = engine.transcribe_buffer_with_custom_vocabulary(audio, {}, {"Tivro"});
    EXPECT_EQ(r.error().message, "boom");
    ASSERT_EQ(engine.vocab_calls.size(), 2u);
    EXPECT_EQ(engine.vocab_calls[0], std::vector<std::string>{"Tivro"});
    EXPECT_TRUE(engine.vocab_calls[1].empty());
  }
  {
    RecordingEngine engine;
    engine.fail_set = true;
    auto r = engine.transcribe_buffer_with_custom_vocabulary(audio, {}, {"Tivro"});
    EXPECT_EQ(r->text, "ok");
  }
}

}  // namespace
}  // namespace tivro::core::asr
