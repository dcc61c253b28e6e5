#include "speech-bridge/frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "speech-bridge/speech_bridge.h"

namespace tivro::speech_bridge {
namespace {

TEST(BridgeFrame, ErrorOutParameterRules) {
  parakeet_offline_free(nullptr);
  parakeet_offline_string_free(nullptr);
  EXPECT_FALSE(parakeet_offline_reset(nullptr, nullptr));  // no out-parameter: nothing written

  char* error = copy_c_string("earlier message");
  EXPECT_FALSE(parakeet_offline_reset(nullptr, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "SpeechBridge: CoreML bridge requires macOS 13 or later");
  std::free(error);
  EXPECT_TRUE(parakeet_offline_supported());
}

TEST(BridgeFrame, ComputeUnitsMapping) {
  const std::pair<int, ComputeUnits> cases[] = {
      {1, ComputeUnits::cpuAndGPU}, {2, ComputeUnits::cpuAndNeuralEngine},
      {3, ComputeUnits::cpuOnly},   {0, ComputeUnits::all},
      {4, ComputeUnits::all},       {-1, ComputeUnits::all}};
  for (auto [arg, units] : cases) EXPECT_EQ(map_compute_units(arg), units) << arg;
}

TEST(BridgeFrame, ModelIdResolution) {
  EXPECT_EQ(parakeet_model_version("  PARAKEET-JA\n").value(), ParakeetModelVersion::japanese);
  EXPECT_EQ(parakeet_model_version(" Parakeet-TDT-0.6b-V3 ").value(), ParakeetModelVersion::tdtV3);
  EXPECT_EQ(parakeet_model_version("parakeet-ultra-coreml").value(), ParakeetModelVersion::ultra);
  EXPECT_EQ(parakeet_model_version("parakeet-tdt-0.6b-v2").value(), ParakeetModelVersion::tdtV2);
  for (auto bad : {"parakeet-tdt-0.6b", "parakeet-tdt-0.6b-v3-coreml-extra", ""}) {
    auto r = parakeet_model_version(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().description, "SpeechBridge: model directory is invalid");
  }
  EXPECT_EQ(tivro_asr_configuration(ParakeetModelVersion::tdtV2).mel_chunk_context_override, false);
  EXPECT_EQ(tivro_asr_configuration(ParakeetModelVersion::ultra).mel_chunk_context_override, std::nullopt);
}

TEST(BridgeFrame, WaitReleasesTheCallerWithTheErrorOrValue) {
  auto failed = wait_for_async<int>([]() -> BridgeResult<int> {
    return std::unexpected(BridgeError{"D", -4, "went wrong"});
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description, "went wrong");
  auto thrown = wait_for_async<int>([]() -> BridgeResult<int> { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrown.error().description, "boom");
  EXPECT_EQ(wait_for_async<int>([] { return BridgeResult<int>(7); }).value(), 7);
}

TEST(BridgeFrame, InputTextMustBeUtf8) {
  EXPECT_EQ(input_text(nullptr), std::nullopt);
  EXPECT_EQ(input_text("\xff\xfe"), std::nullopt);
  EXPECT_EQ(input_text("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace tivro::speech_bridge
