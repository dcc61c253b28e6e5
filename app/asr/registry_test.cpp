#include "app/asr/registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/scripted_engine.h"

namespace tivro::asr {
namespace {

using core::asr::EngineType;

DefaultEngineFactories scripted_factories() {
  auto make = [](EngineType type) {
    return
        [type](
            core::asr::EngineConfig config) -> core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> {
          auto engine = std::make_unique<testing::ScriptedEngine>(type);
          (void)config;
          return engine;
        };
  };
  return {make(EngineType::WhisperCpp), make(EngineType::ParakeetPack), make(EngineType::NemoTronPack)};
}

models::ModelEntry entry(std::string engine, std::vector<std::string> compute) {
  models::ModelEntry e;
  e.id = "m1";
  e.engine = std::move(engine);
  e.requirements.compute_type = std::move(compute);
  return e;
}

TEST(EngineRegistry, ConfigFromCatalogEntries) {
  EngineRegistry registry(scripted_factories(), 10);
  struct Case {
    std::string engine;
    std::vector<std::string> compute;
    EngineType type;
    std::string expected;
    bool gpu;
  };
  const Case cases[] = {
      {"whisper.cpp", {"cpu", "metal"}, EngineType::WhisperCpp, "metal", true},
      {"parakeet-pack", {"metal", "ANE"}, EngineType::ParakeetPack, "coreml", true},
      {"nemotron-pack", {"cpu"}, EngineType::NemoTronPack, "cpu", false},
      {"whisper.cpp", {}, EngineType::WhisperCpp, "cpu", false},
      {"no-such-engine", {"coreml"}, EngineType::WhisperCpp, "coreml", true},
  };
  for (const auto& c : cases) {
    auto config = registry.create_config_for_model(entry(c.engine, c.compute));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->engine_type, c.type) << c.engine;
    EXPECT_EQ(config->compute_type, c.expected) << c.engine;
    EXPECT_EQ(config->use_gpu, c.gpu) << c.engine;
    EXPECT_EQ(config->n_threads, 6u);
    EXPECT_EQ(config->model_id, "m1");
    EXPECT_TRUE(config->custom_params.empty());
  }
}

TEST(EngineRegistry, BuildsRegisteredEnginesOnly) {
  EngineRegistry registry(scripted_factories());
  auto keys = registry.get_supported_engine_keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"NemoTronPack", "ParakeetPack", "WhisperCpp"}));
  auto sherpa = registry.create_engine_for_model(entry("sherpa-onnx", {}));
  ASSERT_FALSE(sherpa);
  EXPECT_EQ(sherpa.error().message, "Engine type SherpaOnnx is not supported");
  auto fallback = registry.create_engine_for_model(entry("mystery", {}));
  ASSERT_TRUE(fallback);
  EXPECT_EQ((*fallback)->get_config().engine_type, EngineType::WhisperCpp);

  EngineRegistry failing(
      {.whisper_cpp =
           [](core::asr::EngineConfig) -> core::asr::AsrResult<std::unique_ptr<core::asr::AsrEngine>> {
        return core::fail(core::asr::AsrErrorKind::Model, "no memory");
      }});
  EXPECT_EQ(failing.create_engine(EngineType::WhisperCpp, {}).error().message,
            "Failed to create WhisperCpp engine: no memory");
}

}  // namespace
}  // namespace tivro::asr
