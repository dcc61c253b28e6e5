#include "app/whisper/model_loader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/whisper/vad.h"
#include "core/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace tivro::whisper {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(ModelLoader, CandidatePathsInOrder) {
  TempDir dir;
  auto loader = ModelLoader::create(dir.path());
  ASSERT_TRUE(loader);
  const auto m = dir / "models";
  EXPECT_TRUE(std::filesystem::is_directory(m));
  const std::string q8 = "whisper-large-v3-turbo-q8";
  EXPECT_EQ(loader->candidate_paths(q8),
            (std::vector<std::filesystem::path>{
                m / q8 / (q8 + ".bin"), m / q8 / (q8 + ".gguf"), m / (q8 + ".bin"), m / (q8 + ".gguf"),
                m / q8 / "ggml-large-v3-turbo-q8_0.bin", m / "ggml-large-v3-turbo-q8_0.bin"}));
  EXPECT_EQ(loader->candidate_paths("custom").size(), 4u);
  EXPECT_EQ(loader->candidate_paths("whisper-base-q5_1").back(), m / "ggml-base-q5_1.bin");
  EXPECT_EQ(loader->get_model_path("custom"), m / "custom.bin");
  EXPECT_FALSE(loader->is_model_downloaded("custom"));
}

TEST(ModelLoader, TurboQ5InItsFolderNeedsItsCoreMlEncoder) {
  TempDir dir;
  auto loader = ModelLoader::create(dir.path());
  ASSERT_TRUE(loader);
  const std::string q5 = "whisper-large-v3-turbo-q5";
  const auto folder = dir / "models" / q5;
  touch(folder / (q5 + ".bin"));
  EXPECT_FALSE(loader->is_model_downloaded(q5));
  for (auto rel :
       {"analytics/coremldata.bin", "coremldata.bin", "metadata.json", "model.mil", "weights/weight.bin"}) {
    touch(folder / (q5 + "-encoder.mlmodelc") / rel);
  }
  EXPECT_TRUE(loader->is_model_downloaded(q5));
  EXPECT_EQ(loader->get_model_path(q5), folder / (q5 + ".bin"));

  TempDir other;
  auto second = ModelLoader::create(other.path());
  touch(other / "models" / "ggml-large-v3-turbo-q5_0.bin");
  EXPECT_TRUE(second->is_model_downloaded(q5));
  EXPECT_EQ(second->get_model_path(q5), other / "models" / "ggml-large-v3-turbo-q5_0.bin");
}

TEST(ModelInfo, SerialisesInKeyOrder) {
  auto j = to_json(ModelInfo::turbo_q5("https://hub.test/owner"));
  EXPECT_EQ(j.dump(),
            R"({"id":"whisper-large-v3-turbo-q5","name":"Whisper Large v3 Turbo Q5","size_mb":547,)"
            R"("format":"GGUF","language":["en","multilingual"],)"
            R"("url":"https://hub.test/owner/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin",)"
            R"("checksum":"","quantization":"Q5_0","description":"Default local speech model"})");
}

TEST(BuiltinVadModel, InstalledOnceAndRepairedWhenDamaged) {
  TempDir dir;
  auto path = ensure_builtin_vad_model(dir.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "vad" / "ggml-silero-v5.1.2.bin");
  EXPECT_EQ(std::filesystem::file_size(*path), kBuiltinVadSize);
  auto stamp = std::filesystem::last_write_time(*path);
  ASSERT_TRUE(ensure_builtin_vad_model(dir.path()));
  EXPECT_EQ(std::filesystem::last_write_time(*path), stamp);  // not rewritten

  std::ofstream(*path) << "0123456789";
  ASSERT_TRUE(ensure_builtin_vad_model(dir.path()));
  EXPECT_EQ(std::filesystem::file_size(*path), kBuiltinVadSize);

  // Right size, wrong bytes: the digest check replaces it.
  std::string damaged(builtin_vad_model_bytes());
  damaged[1000] ^= 0x5a;
  ASSERT_TRUE(core::write_file_atomically(*path, damaged));
  ASSERT_TRUE(ensure_builtin_vad_model(dir.path()));
  EXPECT_EQ(core::read_file(*path).value(), builtin_vad_model_bytes());
  EXPECT_EQ(builtin_vad_model_bytes().substr(0, 4), "lmgg");

  std::ofstream(dir / "blocked") << "file";
  auto failed = ensure_builtin_vad_model(dir / "blocked");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Failed to create whisper VAD dir at "));
}

TEST(BuiltinVadModel, RecommendedSettingsTakeParsableOverrides) {
  struct Case {
    const char* pad;
    const char* threshold;
    int expected_pad;
    float expected_threshold;
  };
  const Case cases[] = {{nullptr, nullptr, 25, 0.5f},
                        {"100", "0.3", 25, 0.3f},
                        {"-5", " 0.3", 0, 0.5f},
                        {"abc", "x", 25, 0.5f},
                        {"10", "0.25", 10, 0.25f}};
  for (const auto& c : cases) {
    ScopedEnv pad("TIVRO_WHISPER_VAD_SPEECH_PAD_MS", c.pad);
    ScopedEnv threshold("TIVRO_WHISPER_VAD_THRESHOLD", c.threshold);
    auto r = recommended_runtime_config("/m/vad.bin");
    EXPECT_EQ(r.speech_pad_ms, c.expected_pad) << (c.pad ? c.pad : "unset");
    EXPECT_EQ(r.threshold, c.expected_threshold);
    EXPECT_EQ(r.min_speech_ms, 50);
    EXPECT_EQ(r.min_silence_ms, 500);
    EXPECT_EQ(r.samples_overlap, 0.5f);
    EXPECT_EQ(r.max_speech_s, 45.0f);
    EXPECT_EQ(r.model_path, "/m/vad.bin");
  }
}

}  // namespace
}  // namespace tivro::whisper
