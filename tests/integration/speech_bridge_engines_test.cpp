// The Parakeet and Nemotron engines over the real speech bridge, opened with dlopen from the
// program's library folder, with the simulated model package pointed at a test folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/asr/engines/parakeet_pack/nemotron_engine.h"
#include "app/asr/engines/parakeet_pack/parakeet_engine.h"
#include "app/asr/registry.h"
#include "app/platform/native_libraries.h"
#include "core/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace tivro {
namespace {

namespace fs = std::filesystem;
using asr::engines::parakeet_pack::NemoTronPackEngine;
using asr::engines::parakeet_pack::ParakeetPackEngine;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

core::asr::EngineConfig config(core::asr::EngineType type, std::string model_id) {
  core::asr::EngineConfig c;
  c.engine_type = type;
  c.compute_type = "coreml";
  c.model_id = std::move(model_id);
  return c;
}

// A test folder holding the simulated package's source and cache, and the opened bridge.
struct BridgeFixture {
  testing::TempDir dir;
  testing::ScopedEnv cache{"TIVRO_SPEECH_PACK_CACHE_DIR", (dir / "cache").c_str()};
  testing::ScopedEnv source{"TIVRO_SPEECH_PACK_SOURCE_DIR", (dir / "source").c_str()};
  testing::ScopedEnv resources{"TIVRO_RESOURCES_DIR", (dir / "resources").c_str()};
  // Nothing here may reach the network: a hub that no one listens on.
  testing::ScopedEnv hub{"TIVRO_SPEECH_HUB_URL", "http://127.0.0.1:9"};
  platform::SpeechBridgeLibrary bridge;
  fs::path manifest = dir / "models" / "parakeet-v3" / "manifest.json";

  BridgeFixture() {
    auto opened = platform::NativeLibraries().speech_bridge();
    EXPECT_TRUE(opened) << opened.error().message;
    if (opened) bridge = *opened;
    write(manifest, R"({"id":"parakeet-tdt-0.6b-v3"})");
  }

  // The Parakeet v3 repository the simulated package copies into its cache on first create.
  void parakeet_repository(const std::string& simulation) {
    const auto repo = dir / "source" / "parakeet-tdt-0.6b-v3-coreml" / "main";
    for (auto m : {"Decoder", "Encoder", "JointDecision", "Preprocessor"}) {
      write(repo / (std::string(m) + ".mlmodelc") / "coremldata.bin", m);
    }
    write(repo / "parakeet_vocab.json", "{}");
    write(repo / "simulation.json", simulation);
  }

  // A complete Nemotron bundle already in the cache, so creating needs no download.
  void nemotron_cache(const std::string& simulation) {
    const auto folder =
        dir / "cache" / "Models" / "nemotron-3.5-asr-streaming-multilingual-0.6b-coreml-2240ms";
    for (auto m : {"preprocessor", "encoder", "decoder", "joint"}) {
      write(folder / (std::string(m) + ".mlmodelc") / "coremldata.bin", m);
    }
    write(folder / "metadata.json", "{}");
    write(folder / "tokenizer.json", "{}");
    write(folder / "simulation.json", simulation);
  }

  core::asr::ModelFiles parakeet_files() const { return {manifest, {}, "coreml", "parakeet-v3"}; }
};

std::vector<float> voiced(std::size_t n) {
  return std::vector<float>(n, 0.2f);
}

TEST(ParakeetPackEngine, LoadsFromTheManifestAndTranscribesThroughTheBridge) {
  BridgeFixture f;
  f.parakeet_repository(R"({"text":"hello bridge"})");
  ParakeetPackEngine engine(config(core::asr::EngineType::ParakeetPack, "parakeet-v3"), f.bridge,
                            f.dir / "vocab");
  EXPECT_FALSE(engine.is_loaded());
  EXPECT_TRUE(engine.pre_warm());  // nothing loaded: nothing to reset

  ASSERT_TRUE(engine.load_model(f.parakeet_files()));
  EXPECT_TRUE(engine.is_loaded());
  EXPECT_TRUE(engine.pre_warm());
  auto result = engine.transcribe_buffer(voiced(32000), {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "hello bridge");
  ASSERT_FALSE(result->segments.empty());
  EXPECT_EQ(result->segments.back().end_ms, 2000u);

  // Boosting terms travel as a hotwords file; clearing removes it.
  ASSERT_TRUE(engine.set_custom_vocabulary({"Tivro", "Kubernetes"}));
  const auto hotwords = f.dir / "vocab" / "parakeet" / "hotwords.txt";
  EXPECT_EQ(core::read_file(hotwords).value_or(""), "Tivro\nKubernetes\n");
  auto boosted = engine.transcribe_buffer_with_custom_vocabulary(voiced(16000), {}, {"Tivro"});
  ASSERT_TRUE(boosted) << boosted.error().message;
  EXPECT_FALSE(fs::exists(hotwords));

  auto info = engine.get_engine_info();
  EXPECT_EQ(info.name, "SpeechPack Parakeet");
  EXPECT_EQ(info.hardware_acceleration, std::vector<std::string>{"coreml"});

  EXPECT_EQ(engine.transcribe_file(f.dir / "missing.wav", {}).error().message,
            "Failed to decode audio " + (f.dir / "missing.wav").string() + ": no audio decoder available");
}

TEST(ParakeetPackEngine, LoadFailuresLeaveNoModel) {
  BridgeFixture f;
  f.parakeet_repository(R"({"text":"x"})");
  ParakeetPackEngine engine(config(core::asr::EngineType::ParakeetPack, "parakeet-v3"), f.bridge,
                            f.dir / "vocab");
  ASSERT_TRUE(engine.load_model(f.parakeet_files()));

  write(f.manifest, R"({"name":"no id"})");
  auto bad = engine.load_model(f.parakeet_files());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Failed to parse manifest JSON")) << bad.error().message;
  EXPECT_FALSE(engine.is_loaded());

  auto missing = engine.load_model({f.dir / "nowhere.json", {}, "coreml", "parakeet-v3"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().message.starts_with("Failed to read manifest " + (f.dir / "nowhere.json").string()));

  write(f.manifest, R"({"id":"no-such-model"})");
  auto unknown = engine.load_model(f.parakeet_files());
  ASSERT_FALSE(unknown);
  EXPECT_FALSE(unknown.error().message.empty());
  EXPECT_FALSE(engine.is_loaded());
}

TEST(ParakeetPackEngine, RetriesOnceAfterAResetAndReportsBothFailures) {
  BridgeFixture f;
  ParakeetPackEngine unloaded(config(core::asr::EngineType::ParakeetPack, "parakeet-v3"), f.bridge,
                              f.dir / "vocab");
  EXPECT_EQ(unloaded.transcribe_buffer(voiced(1600), {}).error().message,
            "Parakeet Pack transcription failed after reset. primary=Parakeet Pack engine is not loaded, "
            "retry=Parakeet Pack engine is not loaded");
  EXPECT_EQ(unloaded.set_custom_vocabulary({"a"}).error().message, "Parakeet Pack engine is not loaded");

  f.parakeet_repository(R"({"fail":"model exploded"})");
  ParakeetPackEngine engine(config(core::asr::EngineType::ParakeetPack, "parakeet-v3"), f.bridge,
                            f.dir / "vocab");
  ASSERT_TRUE(engine.load_model(f.parakeet_files()));
  auto failed = engine.transcribe_buffer(voiced(1600), {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Parakeet Pack transcription failed after reset. primary="))
      << failed.error().message;
  EXPECT_NE(failed.error().message.find("model exploded, retry="), std::string::npos)
      << failed.error().message;
}

TEST(ParakeetPackEngine, MandarinCtcIdsSkipTheManifestAndTheVocabulary) {
  BridgeFixture f;
  write(f.manifest, "not json at all");
  ParakeetPackEngine engine(config(core::asr::EngineType::ParakeetPack, "x-parakeet-ctc-0.6b-zh-int8"),
                            f.bridge, f.dir / "vocab");
  EXPECT_TRUE(engine.is_ctc());
  EXPECT_TRUE(engine.pre_warm());
  EXPECT_TRUE(engine.set_custom_vocabulary({"ni hao"}));  // no model needed, nothing written
  EXPECT_FALSE(fs::exists(f.dir / "vocab"));
  auto loaded = engine.load_model(f.parakeet_files());
  if (f.bridge.api.parakeet_ctc_create == nullptr) {
    // The loader does not bind the CTC family yet: a clear refusal, never a call through null.
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "speech bridge unavailable: missing symbol parakeet_ctc_supported");
  } else {
    // The manifest is never read for CTC, so its damage cannot be the failure.
    EXPECT_TRUE(loaded || loaded.error().message.find("manifest") == std::string::npos);
  }
  EXPECT_FALSE(engine.is_loaded() && !loaded);
}

TEST(NemoTronPackEngine, TranscribesBuffersAndANativeStreamFromTheCache) {
  BridgeFixture f;
  f.nemotron_cache(R"({"text":"guten tag","language":"de"})");
  NemoTronPackEngine engine(config(core::asr::EngineType::NemoTronPack, "nemotron-multilingual"), f.bridge);
  EXPECT_TRUE(engine.supports_native_capture_stream());
  EXPECT_TRUE(engine.cancel_native_capture_stream());  // no model: nothing to cancel
  EXPECT_EQ(engine.push_native_capture_samples(voiced(10)).error().message,
            "NemoTron Pack engine is not loaded");

  ASSERT_TRUE(engine.load_model({{}, {}, "coreml", "nemotron-multilingual"}));
  ASSERT_TRUE(engine.pre_warm());
  core::asr::TranscribeOptions options;
  options.language = "de";
  auto offline = engine.transcribe_buffer(voiced(32000), options);
  ASSERT_TRUE(offline) << offline.error().message;
  EXPECT_EQ(offline->text, "guten tag");
  EXPECT_EQ(offline->language, "de");
  EXPECT_TRUE(engine.set_custom_vocabulary({"ignored"}));

  ASSERT_TRUE(engine.begin_native_capture_stream(options));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(engine.push_native_capture_samples(voiced(1600)));
  // A preview taken while the stream is open must not reset the bridge's recogniser: the stream's
  // audio would be lost and the final transcript cut short.
  auto during = engine.transcribe_buffer(voiced(16000), options);
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().message, "NemoTron Pack engine is busy with a native capture stream");
  EXPECT_FALSE(engine.pre_warm());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(engine.push_native_capture_samples(voiced(1600)));
  auto streamed = engine.finish_native_capture_stream();
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(streamed->text, "guten tag");
  ASSERT_FALSE(streamed->segments.empty());
  EXPECT_EQ(streamed->segments.back().end_ms, 2000u);  // all twenty chunks, none dropped

  // After the stream, offline calls work again; a cancelled stream frees the engine too.
  EXPECT_TRUE(engine.transcribe_buffer(voiced(16000), options));
  ASSERT_TRUE(engine.begin_native_capture_stream(options));
  EXPECT_TRUE(engine.cancel_native_capture_stream());
  EXPECT_TRUE(engine.transcribe_buffer(voiced(16000), options));
  EXPECT_FALSE(engine.finish_native_capture_stream());  // no stream open in the bridge

  EXPECT_EQ(engine.get_engine_info().name, "SpeechPack NemoTron");
}

TEST(EngineRegistry, ProgramFactoriesYieldAllThreeEngines) {
  BridgeFixture f;
  asr::EngineRegistry registry;
  auto keys = registry.get_supported_engine_keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"NemoTronPack", "ParakeetPack", "WhisperCpp"}));

  struct Case {
    const char* engine;
    const char* name;
  };
  for (auto c :
       {Case{"parakeet-pack", "SpeechPack Parakeet"}, Case{"nemotron-pack", "SpeechPack NemoTron"}}) {
    models::ModelEntry entry;
    entry.id = std::string("model-") + c.engine;
    entry.engine = c.engine;
    entry.requirements.compute_type = {"ane"};
    auto engine = registry.create_engine_for_model(entry);
    ASSERT_TRUE(engine) << engine.error().message;
    EXPECT_EQ((*engine)->get_engine_info().name, c.name);
    EXPECT_EQ((*engine)->get_config().compute_type, "coreml");
    EXPECT_FALSE((*engine)->is_loaded());
  }
}

}  // namespace
}  // namespace tivro
