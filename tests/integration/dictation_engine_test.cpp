// From a catalog model to a transcript: engine initialisation installs a streaming decoder over an
// engine that runs libSpeechBridge (loaded with dlopen), and a recording fed through the decoder
// comes back as the bridge's text.
#include <gtest/gtest.h>

#include <fstream>

#include "app/asr/engines/parakeet_pack/bridge_json.h"
#include "app/commands/engine/initialize.h"
#include "app/platform/native_libraries.h"
#include "core/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace tivro {
namespace {

namespace fs = std::filesystem;
using core::asr::AsrResult;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A minimal engine over the bridge's Parakeet family, enough to carry a dictation end to end.
class BridgeEngine : public core::asr::AsrEngine {
 public:
  BridgeEngine(core::asr::EngineConfig config, platform::SpeechBridgeLibrary bridge)
      : config_(std::move(config)), bridge_(std::move(bridge)) {}
  ~BridgeEngine() override {
    if (ctx_ != nullptr) bridge_.api.parakeet_offline_free(ctx_);
  }
  AsrResult<core::asr::AsrTranscription> transcribe_file(const fs::path&,
                                                         core::asr::TranscribeOptions) override {
    return core::fail(core::asr::AsrErrorKind::Unsupported, "not used");
  }
  AsrResult<core::asr::AsrTranscription> transcribe_buffer(std::span<const float> samples,
                                                           core::asr::TranscribeOptions) override {
    char* error = nullptr;
    char* json = bridge_.api.parakeet_offline_transcribe(
        ctx_, samples.data(), static_cast<std::intptr_t>(samples.size()), 16000, 0, &error);
    if (error != nullptr) {
      std::string message = error;
      std::free(error);
      return core::fail(core::asr::AsrErrorKind::Failed, message);
    }
    auto parsed = asr::engines::parakeet_pack::parse_bridge_response(json);
    bridge_.api.parakeet_offline_string_free(json);
    if (!parsed) return core::fail(core::asr::AsrErrorKind::Failed, parsed.error().message);
    return asr::engines::parakeet_pack::to_transcription(*parsed);
  }
  AsrResult<void> load_model(const core::asr::ModelFiles& files) override {
    auto manifest =
        asr::engines::parakeet_pack::parse_manifest(core::read_file(files.main_file).value_or(""));
    if (!manifest) return core::fail(core::asr::AsrErrorKind::Model, manifest.error().message);
    char* error = nullptr;
    ctx_ = bridge_.api.parakeet_offline_create(manifest->id.c_str(), 0, &error);
    if (ctx_ == nullptr) {
      std::string message = error != nullptr ? error : "no data";
      std::free(error);
      return core::fail(core::asr::AsrErrorKind::Model, message);
    }
    return {};
  }
  bool is_loaded() const override { return ctx_ != nullptr; }
  core::asr::EngineConfig get_config() const override { return config_; }
  AsrResult<void> pre_warm() override { return {}; }
  core::asr::EngineInfo get_engine_info() const override { return {"bridge", "1", {}, {}, true, false}; }

 private:
  core::asr::EngineConfig config_;
  platform::SpeechBridgeLibrary bridge_;
  void* ctx_ = nullptr;
};

TEST(DictationEngine, CatalogModelToTranscriptThroughTheLoadedBridge) {
  testing::TempDir dir;
  const auto repo = dir / "source" / "parakeet-tdt-0.6b-v3-coreml" / "main";
  for (auto m : {"Decoder", "Encoder", "JointDecision", "Preprocessor"}) {
    write(repo / (std::string(m) + ".mlmodelc") / "coremldata.bin", m);
  }
  write(repo / "parakeet_vocab.json", "{}");
  write(repo / "simulation.json", R"({"text":"dictated through the bridge"})");
  testing::ScopedEnv cache("TIVRO_SPEECH_PACK_CACHE_DIR", (dir / "cache").c_str());
  testing::ScopedEnv source("TIVRO_SPEECH_PACK_SOURCE_DIR", (dir / "source").c_str());
  testing::ScopedEnv resources("TIVRO_RESOURCES_DIR", (dir / "resources").c_str());
  write(dir / "data" / "models" / "parakeet-v3" / "manifest.json", R"({"id":"parakeet-tdt-0.6b-v3"})");

  platform::NativeLibraries libraries(fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib");
  auto bridge = libraries.speech_bridge();
  ASSERT_TRUE(bridge) << bridge.error().message;

  core::Runtime runtime;
  commands::engine::EngineState state;
  asr::DefaultEngineFactories factories;
  factories.parakeet_pack =
      [lib = *bridge](core::asr::EngineConfig config) -> AsrResult<std::unique_ptr<core::asr::AsrEngine>> {
    return std::make_unique<BridgeEngine>(std::move(config), lib);
  };
  state.engine_registry.set(std::make_shared<asr::EngineRegistry>(std::move(factories)));
  state.load_catalog = [] {
    return models::CatalogLoader::from_json_text(
        R"({"version":"1","asr_models":[{"id":"parakeet-v3","engine":"parakeet-pack","format":"coreml",)"
        R"("requirements":{"compute_type":["ane"]}}]})");
  };
  state.model_loader.set(
      std::make_shared<whisper::ModelLoader>(whisper::ModelLoader::create(dir / "data").value()));

  ASSERT_TRUE(commands::engine::initialize_engine(state, runtime, "parakeet-v3"));
  auto decoder = clone_mutex_value(state.asr_streaming_decoder);
  ASSERT_TRUE(decoder);
  EXPECT_TRUE(decoder->with_engine([](auto& e) { return e.is_loaded(); }));

  ASSERT_TRUE(decoder->start_recording());
  std::vector<float> chunk(1600, 0.2f);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(decoder->push_audio_chunk(chunk));
  auto preview = decoder->capture_streaming_snapshot();
  ASSERT_TRUE(preview && preview->has_value());
  EXPECT_EQ((*preview)->duration_ms, 2000u);
  auto result = decoder->stop_recording_with_auto_detect_result({});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "dictated through the bridge");
  EXPECT_FALSE(decoder->is_recording());
}

}  // namespace
}  // namespace tivro
