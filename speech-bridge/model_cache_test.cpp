#include "speech-bridge/model_cache.h"

#include <gtest/gtest.h>

#include "tests/support/bridge_fixture.h"

namespace tivro::speech_bridge {
namespace {

using testing::BridgeEnvironment;
using testing::make_repository;
using testing::write;
using testing::write_manifest;
namespace fs = std::filesystem;

TEST(ModelCache, RefreshDecisionRows) {
  const std::string sig = "s";
  RefreshMarker current{std::string(kSpeechPackRevision), "c1", sig};
  RefreshMarker old_text{"older", std::nullopt, std::nullopt};
  struct Case {
    ParakeetModelVersion v;
    std::optional<RefreshMarker> marker;
    std::optional<std::string> expected, computed;
    RefreshDecision decision;
  };
  using enum RefreshDecision;
  const Case cases[] = {
      {ParakeetModelVersion::tdtV3, std::nullopt, "c1", sig, refresh},
      {ParakeetModelVersion::ultra, RefreshMarker{"x", "c1", sig}, "c1", sig, refresh},
      {ParakeetModelVersion::tdtV3, RefreshMarker{"x", "c1", sig}, "c1", sig, keep},
      {ParakeetModelVersion::tdtV3, current, "c2", sig, refresh},
      {ParakeetModelVersion::tdtV3, current, std::nullopt, std::nullopt, keep},
      {ParakeetModelVersion::tdtV3, old_text, std::nullopt, sig, refresh},
      {ParakeetModelVersion::tdtV3, current, "c1", "other", refresh},
      {ParakeetModelVersion::tdtV3, current, "c1", sig, keep},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(decide_refresh(c.v, c.marker, c.expected, c.computed), c.decision) << i;
  }
}

TEST(ModelCache, FingerprintsAndSignature) {
  BridgeEnvironment env;
  const auto root = env.dir / "repo";
  write(root / "big.bin", std::string(2097153, 'x'));
  write(root / "edge.bin", std::string(2097152, 'x'));
  EXPECT_FALSE(cache_entry_fingerprint(root, "big.bin").content_sha256);
  EXPECT_TRUE(cache_entry_fingerprint(root, "edge.bin").content_sha256);
  auto missing = cache_entry_fingerprint(root, "nope");
  EXPECT_EQ(missing.kind, "missing");
  EXPECT_EQ(to_json(missing).dump(), R"({"exists":false,"kind":"missing","path":"nope"})");

  make_repository(env.source, ParakeetModelVersion::tdtV2, "main");
  const auto repo = env.source / "parakeet-tdt-0.6b-v2-coreml" / "main";
  auto dir = cache_entry_fingerprint(repo, "Encoder.mlmodelc");
  EXPECT_EQ(dir.kind, "directory");
  EXPECT_EQ(dir.file_count, 1);
  const auto first = asr_cache_signature_result(repo, ParakeetModelVersion::tdtV2);
  ASSERT_TRUE(first.signature);
  fs::last_write_time(
      repo / "Encoder.mlmodelc" / "coremldata.bin",
      fs::last_write_time(repo / "Encoder.mlmodelc" / "coremldata.bin") + std::chrono::seconds(5));
  const auto touched = asr_cache_signature_result(repo, ParakeetModelVersion::tdtV2);
  EXPECT_NE(touched.signature, first.signature);
  fs::remove(repo / "parakeet_vocab.json");
  const auto deleted = asr_cache_signature_result(repo, ParakeetModelVersion::tdtV2);
  EXPECT_NE(deleted.signature, touched.signature);
  auto vocab = std::find_if(deleted.entries.begin(), deleted.entries.end(),
                            [](auto& e) { return e.path == "parakeet_vocab.json"; });
  EXPECT_EQ(vocab->kind, "missing");
}

TEST(ModelCache, ManifestCommitAndMarkerForms) {
  BridgeEnvironment env;
  EXPECT_EQ(bundled_asr_model_commit(ParakeetModelVersion::tdtV2), std::nullopt);
  write_manifest(env.resources, ParakeetModelVersion::tdtV2, "   ");
  EXPECT_EQ(bundled_asr_model_commit(ParakeetModelVersion::tdtV2), std::nullopt);
  write_manifest(env.resources, ParakeetModelVersion::tdtV2, " abc\n");
  EXPECT_EQ(bundled_asr_model_commit(ParakeetModelVersion::tdtV2), "abc");

  write(env.dir / "m" / std::string(kRefreshMarkerName), "  plain-revision \n");
  auto marker = read_refresh_marker(env.dir / "m");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->revision, "plain-revision");
  EXPECT_FALSE(marker->model_commit);
  write_refresh_marker(env.dir / "m", "c", std::nullopt);
  EXPECT_EQ(read_refresh_marker(env.dir / "m")->model_commit, "c");
}

TEST(ModelCache, StaleCacheIsReplacedAndAFailedDownloadChangesNothing) {
  BridgeEnvironment env;
  auto& pack = SpeechPack::instance();
  const auto v = ParakeetModelVersion::japanese;
  const auto cache = pack.default_cache_folder(v);
  make_repository(env.source, v, "main", {{"text", "fresh"}});
  // A cache with an old plain-text marker and different content.
  make_repository(env.dir / "old", v, "main", {{"text", "stale"}});
  fs::create_directories(cache.parent_path());
  fs::copy(env.dir / "old" / std::string(repository_name(v)) / "main", cache, fs::copy_options::recursive);
  write(cache / std::string(kRefreshMarkerName), "older-revision");

  // No source for the download: the cache and its marker stay as they were.
  {
    tivro::testing::ScopedEnv no_source("TIVRO_SPEECH_PACK_SOURCE_DIR", (env.dir / "absent").c_str());
    refresh_asr_models_if_needed(v, std::nullopt);
    EXPECT_EQ(read_refresh_marker(cache)->revision, "older-revision");
    EXPECT_NE(testing::SpeechPackText(cache), "");
    EXPECT_FALSE(fs::exists(cache.parent_path() / "TivroStaging" / cache.filename()));
  }
  refresh_asr_models_if_needed(v, std::nullopt);
  auto marker = read_refresh_marker(cache);
  EXPECT_EQ(marker->revision, kSpeechPackRevision);
  EXPECT_EQ(marker->cache_signature, asr_cache_signature_result(cache, v).signature);
  EXPECT_NE(testing::SpeechPackText(cache).find("fresh"), std::string::npos);
  EXPECT_FALSE(fs::exists(cache.parent_path() / "TivroStaging"));
}

TEST(ModelCache, FailedSwapRestoresThePreviousFolder) {
  BridgeEnvironment env;
  write(env.dir / "dest" / "a.txt", "old");
  auto failed = replace_repo_directory(env.dir / "missing-staging", env.dir / "dest");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(fs::exists(env.dir / "dest" / "a.txt"));
  write(env.dir / "staging" / "b.txt", "new");
  ASSERT_TRUE(replace_repo_directory(env.dir / "staging", env.dir / "dest"));
  EXPECT_TRUE(fs::exists(env.dir / "dest" / "b.txt"));
  EXPECT_FALSE(fs::exists(env.dir / "dest" / "a.txt"));
}

}  // namespace
}  // namespace tivro::speech_bridge
