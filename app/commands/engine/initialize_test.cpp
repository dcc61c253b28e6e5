#include "app/commands/engine/initialize.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace tivro::commands::engine {
namespace {

using core::asr::EngineType;

// An engine that records its load and pre-warm and can be told to fail either.
class LoadableEngine : public core::asr::AsrEngine {
 public:
  struct Journal {
    std::vector<core::asr::ModelFiles> loads;
    int pre_warms = 0;
    int created = 0;
    std::optional<std::string> fail_load, fail_pre_warm;
    std::function<void()> during_load;
    std::thread::id load_thread;
  };
  LoadableEngine(core::asr::EngineConfig config, std::shared_ptr<Journal> journal)
      : config_(std::move(config)), journal_(std::move(journal)) {
    ++journal_->created;
  }
  core::asr::AsrResult<core::asr::AsrTranscription> transcribe_file(const std::filesystem::path&,
                                                                    core::asr::TranscribeOptions) override {
    return core::asr::AsrTranscription{};
  }
  core::asr::AsrResult<core::asr::AsrTranscription> transcribe_buffer(std::span<const float>,
                                                                      core::asr::TranscribeOptions) override {
    return core::asr::AsrTranscription{.text = "ok"};
  }
  core::asr::AsrResult<void> load_model(const core::asr::ModelFiles& files) override {
    journal_->loads.push_back(files);
    journal_->load_thread = std::this_thread::get_id();
    if (journal_->during_load) journal_->during_load();
    if (journal_->fail_load) return core::fail(core::asr::AsrErrorKind::Model, *journal_->fail_load);
    loaded_ = true;
    return {};
  }
  bool is_loaded() const override { return loaded_; }
  core::asr::EngineConfig get_config() const override { return config_; }
  core::asr::AsrResult<void> pre_warm() override {
    ++journal_->pre_warms;
    if (journal_->fail_pre_warm) return core::fail(core::asr::AsrErrorKind::Failed, *journal_->fail_pre_warm);
    return {};
  }
  core::asr::EngineInfo get_engine_info() const override { return {}; }
  bool loaded_ = false;

 private:
  core::asr::EngineConfig config_;
  std::shared_ptr<Journal> journal_;
};

constexpr std::string_view kCatalog = R"({"version":"7","asr_models":[
  {"id":"whisper-small","engine":"whisper.cpp","format":"gguf","requirements":{"compute_type":["metal"]}},
  {"id":"parakeet-v3","engine":"parakeet-pack","format":"coreml","requirements":{"compute_type":["ane"]}},
  {"id":"multi","engine":"parakeet-pack","format":"onnx","files":[{"name":"enc.onnx"},{"name":"dec.onnx"}]},
  {"id":"sensevoice-small","engine":"sherpa-onnx","format":"onnx","files":[{"name":"m.onnx"}]}
 ],"llm_models":[{"id":"x"}]})";

void released() {}

std::shared_ptr<asr::AsrStreamingDecoder> decoder_of(EngineState& state) {
  return clone_mutex_value(state.asr_streaming_decoder);
}

struct Fixture {
  Fixture() {
    journal = std::make_shared<LoadableEngine::Journal>();
    auto factory =
        [j = journal](
            core::asr::EngineConfig config) -> core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> {
      return std::make_unique<LoadableEngine>(std::move(config), j);
    };
    state.engine_registry.set(
        std::make_shared<asr::EngineRegistry>(asr::DefaultEngineFactories{factory, factory, factory}));
    state.load_catalog = [] { return models::CatalogLoader::from_json_text(kCatalog); };
    state.model_loader.set(
        std::make_shared<whisper::ModelLoader>(whisper::ModelLoader::create(dir.path()).value()));
    state.release_memory = &released;
  }
  std::filesystem::path models() const { return dir / "models"; }
  void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  testing::TempDir dir;
  core::Runtime runtime;
  EngineState state;
  std::shared_ptr<LoadableEngine::Journal> journal;
};

TEST(EngineInitialisation, InstallsALoadedPreWarmedDecoderOnceAndReusesIt) {
  Fixture f;
  f.touch(f.models() / "parakeet-v3" / "manifest.json");
  ASSERT_TRUE(initialize_engine(f.state, f.runtime, "parakeet-v3"));
  ASSERT_TRUE(decoder_of(f.state));
  EXPECT_EQ(clone_mutex_value(f.state.current_model), "parakeet-v3");
  ASSERT_EQ(f.journal->loads.size(), 1u);
  EXPECT_EQ(f.journal->loads[0].main_file, f.models() / "parakeet-v3" / "manifest.json");
  EXPECT_EQ(f.journal->loads[0].format, "coreml");
  EXPECT_EQ(f.journal->pre_warms, 1);
  // The native load runs on the blocking pool, not on the initialising task's thread.
  EXPECT_NE(f.journal->load_thread, std::this_thread::get_id());
  auto config = decoder_of(f.state)->with_engine([](auto& e) { return e.get_config(); });
  EXPECT_EQ(config.compute_type, "coreml");
  EXPECT_EQ(decoder_of(f.state)->config().initial_buffer_secs, 10u);

  auto installed = decoder_of(f.state);
  ASSERT_TRUE(initialize_engine(f.state, f.runtime, "parakeet-v3"));
  EXPECT_EQ(decoder_of(f.state), installed);
  EXPECT_EQ(f.journal->created, 1);

  // Same model, but its engine reports itself unloaded: rebuilt, not reused.
  installed->with_engine([](auto& e) { static_cast<LoadableEngine&>(e).loaded_ = false; });
  ASSERT_TRUE(initialize_engine(f.state, f.runtime, "parakeet-v3"));
  EXPECT_NE(decoder_of(f.state), installed);
  EXPECT_EQ(f.journal->created, 2);
}

TEST(EngineInitialisation, ModelFilesByCatalogEntry) {
  Fixture f;
  f.touch(f.models() / "ggml-whisper-small.gguf");  // only the fourth candidate name exists
  ASSERT_TRUE(initialize_engine(f.state, f.runtime, "whisper-small"));
  EXPECT_EQ(f.journal->loads.back().main_file, f.models() / "ggml-whisper-small.gguf");
  EXPECT_EQ(f.journal->pre_warms, 0);  // whisper warms up in its load

  ASSERT_TRUE(initialize_engine(f.state, f.runtime, "multi"));
  EXPECT_EQ(f.journal->loads.back().main_file, f.models() / "multi" / "enc.onnx");
  EXPECT_EQ(f.journal->loads.back().additional_files,
            std::vector<std::filesystem::path>{f.models() / "multi" / "dec.onnx"});
}

TEST(EngineInitialisation, FailuresLeaveTheInstalledDecoder) {
  Fixture f;
  f.touch(f.models() / "whisper-small.bin");
  ASSERT_TRUE(initialize_engine(f.state, f.runtime, "whisper-small"));
  auto installed = decoder_of(f.state);

  struct Case {
    std::string id;
    std::function<void(Fixture&)> setup;
    std::string message;
  };
  const Case cases[] = {
      {"nope",
       {},
       "Model 'nope' not found in catalog. Available models: whisper-small, parakeet-v3, multi, "
       "sensevoice-small"},
      {"parakeet-v3",
       {},
       "CoreML manifest not found at " + (f.models() / "parakeet-v3" / "manifest.json").string() +
           ". Please (re)download the model."},
      {"multi", [](Fixture& x) { x.journal->fail_load = "bad file"; }, "Failed to load model: bad file"},
      {"multi",
       [](Fixture& x) {
         x.journal->fail_load.reset();
         x.journal->fail_pre_warm = "cold";
       },
       "Failed to pre-warm engine: cold"},
  };
  for (const auto& c : cases) {
    if (c.setup) c.setup(f);
    auto r = initialize_engine(f.state, f.runtime, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().code, "engine_initialize_failed");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(decoder_of(f.state), installed);
    EXPECT_EQ(clone_mutex_value(f.state.current_model), "whisper-small");
  }

  Fixture empty;
  empty.state.load_catalog = [] { return models::CatalogLoader::from_json_text(R"({"version":"1"})"); };
  EXPECT_EQ(initialize_engine(empty.state, empty.runtime, "x").error().message,
            "Model 'x' not found: catalog is empty");
}

TEST(EngineInitialisation, BackgroundPreWarmGivesWayToAModelChange) {
  Fixture f;
  f.touch(f.models() / "whisper-small.bin");
  f.state.current_model.set("whisper-small");
  f.journal->during_load = [&f] { f.state.current_model.set("parakeet-v3"); };
  std::lock_guard lock(*f.state.asr_init_lock);
  ASSERT_TRUE(initialize_engine_locked(f.state, f.runtime, "whisper-small", InitMode::ReplyOther));
  EXPECT_FALSE(decoder_of(f.state));
  EXPECT_EQ(clone_mutex_value(f.state.current_model), "parakeet-v3");
}

TEST(EngineInitialisation, SenseVoiceLanguageOptions) {
  EXPECT_EQ(sensevoice_language({"ja"}, ""), "ja");
  EXPECT_EQ(sensevoice_language({"ja", "ko"}, ""), "auto");
  EXPECT_EQ(sensevoice_language({"en"}, " ZH "), "zh");
  EXPECT_EQ(sensevoice_language({"en"}, "de"), "auto");
  EXPECT_EQ(sensevoice_language({"ja", "en"}, ""), "auto");
}

TEST(EngineInitialisation, FindsDownloadedWhisperModelsAndDecoderChecks) {
  Fixture f;
  EXPECT_EQ(find_available_model(f.state), std::nullopt);
  f.touch(f.models() / "ggml-large-v3-turbo-q8_0.bin");
  EXPECT_EQ(find_available_model(f.state), "whisper-large-v3-turbo-q8");
  f.touch(f.models() / "ggml-large-v3-turbo-q5_0.bin");
  EXPECT_EQ(find_available_model(f.state), "whisper-large-v3-turbo-q5");
  EXPECT_TRUE(asr_decoder_needs_init("a", false, "a"));
  EXPECT_TRUE(asr_decoder_needs_init("a", true, "b"));
  EXPECT_FALSE(asr_decoder_needs_init("a", true, "a"));
}

}  // namespace
}  // namespace tivro::commands::engine

namespace tivro::commands::engine {
namespace {

TEST(EngineInitialisation, WhisperModelEndToEndOverTheProgramRegistry) {
  testing::TempDir dir;
  core::Runtime runtime;
  EngineState state;
  state.engine_registry.set(std::make_shared<asr::EngineRegistry>());  // the program's own factories
  state.load_catalog = [] {
    return models::CatalogLoader::from_json_text(
        R"({"version":"1","asr_models":[{"id":"whisper-large-v3-turbo-q8","engine":"whisper.cpp",)"
        R"("format":"gguf","requirements":{"compute_type":["cpu"]}}]})");
  };
  state.model_loader.set(
      std::make_shared<whisper::ModelLoader>(whisper::ModelLoader::create(dir.path()).value()));
  std::filesystem::create_directories(dir / "models");
  std::ofstream(dir / "models" / "ggml-large-v3-turbo-q8_0.bin")
      << R"({"whisper_stand_in":1,"text":"spoken words","language":"en"})";
  EXPECT_EQ(find_available_model(state), "whisper-large-v3-turbo-q8");

  auto r = initialize_engine(state, runtime, "whisper-large-v3-turbo-q8");
  ASSERT_TRUE(r) << r.error().message;
  auto decoder = clone_mutex_value(state.asr_streaming_decoder);
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->start_recording());
  std::vector<float> chunk(1600, 0.1f);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(decoder->push_audio_chunk(chunk));
  auto result = decoder->stop_recording_with_auto_detect_result({});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "spoken words");
  EXPECT_EQ(decoder->last_detected_language(), "en");
}

}  // namespace
}  // namespace tivro::commands::engine

#include "core/sim_clock.h"

namespace tivro::commands::engine {
namespace {

TEST(EngineInitialisation, WorksOnTheApplicationStateCells) {
  testing::TempDir dir;
  core::Runtime runtime;
  AppState app(std::make_shared<core::SimClock>());
  app.asr.model_loader.set(
      std::make_shared<whisper::ModelLoader>(whisper::ModelLoader::create(dir.path()).value()));
  app.asr.engine_registry.set(std::make_shared<asr::EngineRegistry>());
  auto state = engine_state_of(app.asr);
  state.load_catalog = [] {
    return models::CatalogLoader::from_json_text(
        R"({"version":"1","asr_models":[{"id":"whisper-x","engine":"whisper.cpp","format":"gguf"}]})");
  };
  std::filesystem::create_directories(dir / "models");
  std::ofstream(dir / "models" / "whisper-x.bin") << R"({"whisper_stand_in":1})";
  ASSERT_TRUE(initialize_engine(state, runtime, "whisper-x"));
  EXPECT_TRUE(clone_mutex_value(app.asr.asr_streaming_decoder));
  EXPECT_EQ(clone_mutex_value(app.asr.current_model), "whisper-x");
  EXPECT_TRUE(clone_mutex_value(app.asr.catalog_loader));
}

}  // namespace
}  // namespace tivro::commands::engine
