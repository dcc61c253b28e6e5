#include <gtest/gtest.h>

#include <cstdlib>

#include "speech-bridge/model_cache.h"
#include "speech-bridge/speech_bridge.h"
#include "tests/support/bridge_fixture.h"

namespace tivro::speech_bridge {
namespace {

using testing::BridgeEnvironment;
using testing::make_repository;
using testing::write_manifest;

std::string take(char*& text) {
  std::string s = text != nullptr ? text : "";
  parakeet_offline_string_free(text);
  text = nullptr;
  return s;
}

TEST(ParakeetOffline, CreateRefusesBadIdsBeforeDownloading) {
  BridgeEnvironment env;
  char* error = nullptr;
  EXPECT_EQ(parakeet_offline_create(nullptr, 0, &error), nullptr);
  EXPECT_EQ(take(error), "Invalid model id");
  EXPECT_EQ(parakeet_offline_create("parakeet-tdt-1.1b", 0, &error), nullptr);
  EXPECT_EQ(take(error), "SpeechBridge: model directory is invalid");
  EXPECT_FALSE(std::filesystem::exists(env.cache));
}

TEST(ParakeetOffline, DownloadsLoadsAndTranscribes) {
  BridgeEnvironment env;
  make_repository(env.source, ParakeetModelVersion::tdtV2, "main", {{"text", "hello there"}});
  char* error = nullptr;
  void* ctx = parakeet_offline_create("parakeet-tdt-0.6b-v2", 3, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  const auto cache = env.cache / "parakeet-tdt-0.6b-v2-coreml";
  auto marker = read_refresh_marker(cache);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->revision, kSpeechPackRevision);
  EXPECT_TRUE(marker->cache_signature);

  std::vector<float> audio(16000, 0.2f);
  char* json = parakeet_offline_transcribe(ctx, audio.data(), 16000, 16000, 0, &error);
  ASSERT_NE(json, nullptr) << take(error);
  auto result = nlohmann::json::parse(take(json));
  EXPECT_EQ(result["text"], "hello there");
  EXPECT_EQ(result["duration_ms"], 1000);

  EXPECT_TRUE(parakeet_offline_reset(ctx, &error));
  EXPECT_TRUE(parakeet_offline_set_vocabulary(ctx, "/tmp/hotwords.txt", &error));
  EXPECT_TRUE(parakeet_offline_set_vocabulary(ctx, nullptr, &error));
  json = parakeet_offline_transcribe(ctx, audio.data(), 16000, 16000, 1, &error);
  auto again = nlohmann::json::parse(take(json));
  EXPECT_EQ(again["text"], "hello there");
  EXPECT_FALSE(again.contains("ctc_boosting_enabled"));

  struct Bad {
    const float* samples;
    intptr_t count;
    int rate;
    const char* message;
  };
  const Bad bad[] = {{audio.data(), 0, 16000, "No samples provided"},
                     {nullptr, 16000, 48000, "No samples provided"},
                     {audio.data(), 16000, 48000, "Sample rate must be 16 kHz"}};
  for (const auto& b : bad) {
    EXPECT_EQ(parakeet_offline_transcribe(ctx, b.samples, b.count, b.rate, 0, &error), nullptr);
    EXPECT_EQ(take(error), b.message);
  }
  EXPECT_EQ(parakeet_offline_transcribe(nullptr, audio.data(), 1, 16000, 0, &error), nullptr);
  EXPECT_EQ(take(error), "SpeechBridge: CoreML bridge requires macOS 13 or later");
  parakeet_offline_free(ctx);
}

TEST(ParakeetOffline, RecogniserFailureReachesTheCaller) {
  BridgeEnvironment env;
  make_repository(env.source, ParakeetModelVersion::japanese, "main", {{"fail", "decoder exploded"}});
  char* error = nullptr;
  void* ctx = parakeet_offline_create("parakeet-ja", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  std::vector<float> audio(8000, 0.2f);
  EXPECT_EQ(parakeet_offline_transcribe(ctx, audio.data(), 8000, 16000, 0, &error), nullptr);
  EXPECT_EQ(take(error), "decoder exploded");
  parakeet_offline_free(ctx);
}

TEST(ParakeetOffline, UltraNeedsTheManifestToNameThePinnedCommit) {
  BridgeEnvironment env;
  make_repository(env.source, ParakeetModelVersion::ultra, std::string(kUltraPinnedRevision));
  char* error = nullptr;
  EXPECT_EQ(parakeet_offline_create("parakeet-ultra", 0, &error), nullptr);
  EXPECT_EQ(take(error), "SpeechBridge: model directory is invalid");
  write_manifest(env.resources, ParakeetModelVersion::ultra, "0000");
  EXPECT_EQ(parakeet_offline_create("parakeet-ultra", 0, &error), nullptr);
  EXPECT_EQ(take(error), "SpeechBridge: model directory is invalid");
  EXPECT_FALSE(std::filesystem::exists(env.cache / "parakeet-ultra-coreml"));
  write_manifest(env.resources, ParakeetModelVersion::ultra, std::string(kUltraPinnedRevision));
  void* ctx = parakeet_offline_create("parakeet-ultra", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  parakeet_offline_free(ctx);
}

TEST(ParakeetOffline, DownloadsTheCommitTheManifestExpects) {
  // The marker records the expected commit, so the download must fetch exactly that commit.
  BridgeEnvironment env;
  make_repository(env.source, ParakeetModelVersion::tdtV3, "main", {{"text", "head of main"}});
  make_repository(env.source, ParakeetModelVersion::tdtV3, "c0ffee", {{"text", "pinned"}});
  write_manifest(env.resources, ParakeetModelVersion::tdtV3, "c0ffee");
  char* error = nullptr;
  void* ctx = parakeet_offline_create("parakeet-tdt-0.6b-v3", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  std::vector<float> audio(16000, 0.2f);
  char* json = parakeet_offline_transcribe(ctx, audio.data(), 16000, 16000, 0, &error);
  EXPECT_EQ(nlohmann::json::parse(take(json))["text"], "pinned");
  EXPECT_EQ(read_refresh_marker(env.cache / "parakeet-tdt-0.6b-v3-coreml")->model_commit, "c0ffee");
  parakeet_offline_free(ctx);
}

}  // namespace
}  // namespace tivro::speech_bridge
