// The program's view of libSpeechBridge: loaded with dlopen from the build's library folder, called
// through the resolved function table only, over a simulated speech package in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "app/asr/engines/parakeet_pack/bridge_json.h"
#include "app/platform/native_libraries.h"
#include "tests/support/temp_dir.h"

namespace tivro {
namespace {

std::filesystem::path build_library_folder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib";
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(SpeechBridgeLibrary, LoadsAndTranscribesThroughTheFunctionTable) {
  testing::TempDir dir;
  const auto repo = dir / "source" / "parakeet-tdt-0.6b-v3-coreml" / "main";
  for (auto m : {"Decoder", "Encoder", "JointDecision", "Preprocessor"}) {
    write(repo / (std::string(m) + ".mlmodelc") / "coremldata.bin", m);
  }
  write(repo / "parakeet_vocab.json", "{}");
  write(repo / "simulation.json", R"({"text":"loaded through dlopen"})");
  testing::ScopedEnv cache("TIVRO_SPEECH_PACK_CACHE_DIR", (dir / "cache").c_str());
  testing::ScopedEnv source("TIVRO_SPEECH_PACK_SOURCE_DIR", (dir / "source").c_str());
  testing::ScopedEnv resources("TIVRO_RESOURCES_DIR", (dir / "resources").c_str());

  platform::NativeLibraries libraries(build_library_folder());
  auto bridge = libraries.speech_bridge();
  ASSERT_TRUE(bridge) << bridge.error().message;
  const auto& api = bridge->api;
  EXPECT_TRUE(api.parakeet_offline_supported());

  char* error = nullptr;
  void* ctx = api.parakeet_offline_create("parakeet-tdt-0.6b-v3", 0, &error);
  ASSERT_NE(ctx, nullptr) << (error ? error : "");
  std::vector<float> audio(16000, 0.25f);
  char* json = api.parakeet_offline_transcribe(ctx, audio.data(), static_cast<std::intptr_t>(audio.size()),
                                               16000, 0, &error);
  ASSERT_NE(json, nullptr) << (error ? error : "");
  auto response = asr::engines::parakeet_pack::parse_bridge_response(json);
  api.parakeet_offline_string_free(json);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->text, "loaded through dlopen");
  EXPECT_EQ(response->duration_ms, 1000u);
  api.parakeet_offline_free(ctx);

  platform::NativeLibraries nowhere(dir / "no-lib");
  auto missing = nowhere.speech_bridge();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, platform::NativeLibraryErrorKind::MissingLibrary);
  EXPECT_TRUE(missing.error().message.starts_with("speech bridge unavailable"));
}

}  // namespace
}  // namespace tivro
