#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "core/atomic_file.h"
#include "speech-bridge/nemotron_cache.h"
#include "speech-bridge/speech_bridge.h"
#include "tests/support/bridge_fixture.h"
#include "tests/support/loopback_server.h"

namespace tivro::speech_bridge {
namespace {

namespace fs = std::filesystem;

std::string take(char*& text) {
  std::string s = text != nullptr ? text : "";
  nemotron_offline_string_free(text);
  text = nullptr;
  return s;
}

// A model hub on loopback serving one listing and its files, counting requests.
struct Hub {
  explicit Hub(std::map<std::string, std::string> files, std::string prefix = "multilingual/2240ms/") {
    nlohmann::json listing = nlohmann::json::array();
    listing.push_back({{"type", "directory"}, {"path", "multilingual/2240ms/encoder.mlmodelc"}});
    for (const auto& [path, body] : files) {
      listing.push_back({{"type", "file"}, {"path", prefix + path}, {"size", body.size()}});
    }
    listing_ = listing.dump();
    files_ = std::move(files);
    server.server().Get(R"(/api/models/.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(listing_, "application/json");
    });
    server.server().Get(R"(/owner/[^/]+/resolve/[0-9a-f]+/multilingual/2240ms/(.+))",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          ++requests;
                          auto it = files_.find(req.matches[1]);
                          if (it == files_.end() || broken.count(req.matches[1])) {
                            res.status = 404;
                            return;
                          }
                          res.set_content(truncated.count(req.matches[1]) ? it->second.substr(1) : it->second,
                                          "application/octet-stream");
                        });
    server.start();
  }
  void set_listing(std::string listing) { listing_ = std::move(listing); }
  tivro::testing::LoopbackServer server;
  std::atomic<int> requests{0};
  std::set<std::string> broken, truncated;

 private:
  std::string listing_;
  std::map<std::string, std::string> files_;
};

std::map<std::string, std::string> bundle(
    std::string simulation = R"({"text":"  guten tag \n","language":"de"})") {
  return {{"preprocessor.mlmodelc/coremldata.bin", std::string(300, 'p')},
          {"encoder.mlmodelc/coremldata.bin", std::string(100, 'e')},
          {"decoder.mlmodelc/coremldata.bin", "d"},
          {"joint.mlmodelc/coremldata.bin", "j"},
          {"metadata.json", "{}"},
          {"tokenizer.json", "{}"},
          {"simulation.json", std::move(simulation)}};
}

struct Fixture {
  explicit Fixture(std::map<std::string, std::string> files = bundle()) : hub(std::move(files)) {}
  testing::BridgeEnvironment env;
  Hub hub;
  tivro::testing::ScopedEnv url{"TIVRO_SPEECH_HUB_URL", hub.server.base_url().c_str()};
  tivro::testing::ScopedEnv owner{"TIVRO_SPEECH_HUB_OWNER", "owner"};
  fs::path cache() const { return nemotron_cache_directory(); }
  fs::path staging() const { return cache().parent_path() / "TivroStaging" / cache().filename(); }
};

TEST(Nemotron, DownloadsOnceThenTranscribesFromTheCache) {
  Fixture f;
  char* error = nullptr;
  void* ctx = nemotron_offline_create("nemotron", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  EXPECT_TRUE(nemotron_models_exist(f.cache()));
  EXPECT_FALSE(fs::exists(f.staging()));
  const int after_download = f.hub.requests;
  nemotron_offline_free(ctx);

  ctx = nemotron_offline_create("nemotron", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  EXPECT_EQ(f.hub.requests, after_download);  // the complete cache needs no network

  std::vector<float> audio(32000, 0.2f);
  char* json = nemotron_offline_transcribe(ctx, audio.data(), 32000, 16000, nullptr, &error);
  ASSERT_NE(json, nullptr) << take(error);
  auto r = nlohmann::json::parse(take(json));
  EXPECT_EQ(r["text"], "guten tag");
  EXPECT_EQ(r["detected_language"], "de");
  EXPECT_EQ(r["duration_ms"], 2000);
  EXPECT_EQ(r["segments"][0]["end_ms"], 2000);
  EXPECT_FALSE(r["segments"][0].contains("words"));

  EXPECT_EQ(nemotron_offline_transcribe(ctx, audio.data(), 0, 16000, nullptr, &error), nullptr);
  EXPECT_EQ(take(error), "No samples provided");
  EXPECT_EQ(nemotron_offline_transcribe(ctx, audio.data(), 10, 44100, nullptr, &error), nullptr);
  EXPECT_EQ(take(error), "Sample rate must be 16 kHz");
  nemotron_offline_free(ctx);
}

TEST(Nemotron, LiveStreamStates) {
  Fixture f(bundle(R"({"text":"stream text"})"));
  char* error = nullptr;
  void* ctx = nemotron_offline_create("nemotron", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  std::vector<float> audio(48000, 0.2f);
  EXPECT_FALSE(nemotron_stream_push_samples(ctx, audio.data(), 10, 16000, &error));
  EXPECT_EQ(take(error), "Stream is not active");
  EXPECT_TRUE(nemotron_stream_push_samples(ctx, audio.data(), 0, 44100, &error));

  ASSERT_TRUE(nemotron_stream_begin(ctx, 16000, nullptr, &error));
  ASSERT_TRUE(nemotron_stream_push_samples(ctx, audio.data(), 16000, 16000, &error));
  ASSERT_TRUE(nemotron_stream_begin(ctx, 16000, nullptr, &error));  // restarts the count
  ASSERT_TRUE(nemotron_stream_push_samples(ctx, audio.data(), 48000, 16000, &error));
  char* json = nemotron_stream_finish(ctx, 16000, &error);
  ASSERT_NE(json, nullptr) << take(error);
  auto r = nlohmann::json::parse(take(json));
  EXPECT_EQ(r["duration_ms"], 3000);
  EXPECT_EQ(r["text"], "stream text");
  EXPECT_FALSE(r.contains("detected_language"));
  EXPECT_EQ(nemotron_stream_finish(ctx, 16000, &error), nullptr);
  EXPECT_EQ(take(error), "Stream is not active");

  ASSERT_TRUE(nemotron_stream_begin(ctx, 16000, "fr", &error));
  ASSERT_TRUE(nemotron_stream_cancel(ctx, &error));
  EXPECT_FALSE(nemotron_stream_push_samples(ctx, audio.data(), 10, 16000, &error));
  EXPECT_EQ(take(error), "Stream is not active");
  nemotron_offline_free(ctx);

  for (auto call : {+[](char** e) { return nemotron_offline_reset(nullptr, e); },
                    +[](char** e) { return nemotron_stream_begin(nullptr, 16000, nullptr, e); },
                    +[](char** e) { return nemotron_stream_cancel(nullptr, e); }}) {
    EXPECT_FALSE(call(&error));
    EXPECT_EQ(take(error), "SpeechBridge: CoreML bridge requires macOS 13 or later");
  }
}

TEST(NemotronDownload, ListingsThatMustFetchNothing) {
  struct Case {
    nlohmann::json listing;
    std::string message;
  };
  const Case cases[] = {
      {nlohmann::json::array(
           {{{"type", "file"}, {"path", "multilingual/2240ms/../../escape.bin"}, {"size", 1}}}),
       "Unexpected NemoTron tree path"},
      {nlohmann::json::array({{{"type", "file"}, {"path", "other/metadata.json"}}}),
       "Unexpected NemoTron tree path"},
      {nlohmann::json::array({{{"type", "directory"}, {"path", "multilingual/2240ms/x"}}}),
       "NemoTron tree has no files"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.hub.set_listing(c.listing.dump());
    char* error = nullptr;
    EXPECT_EQ(nemotron_offline_create("nemotron", 0, &error), nullptr);
    EXPECT_EQ(take(error), c.message);
    EXPECT_EQ(f.hub.requests, 1);  // the listing only
    EXPECT_FALSE(fs::exists(f.staging()));
    EXPECT_FALSE(fs::exists(f.env.cache / "escape.bin"));
  }
}

TEST(NemotronDownload, FailedOrDamagedFilesLeaveTheCacheAsItWas) {
  for (const char* how : {"404", "truncated"}) {
    Fixture f;
    // An incomplete earlier cache (no tokenizer) that must survive a failed refetch unchanged.
    testing::write(f.cache() / "metadata.json", "old");
    if (std::string(how) == "404")
      f.hub.broken.insert("encoder.mlmodelc/coremldata.bin");
    else
      f.hub.truncated.insert("encoder.mlmodelc/coremldata.bin");
    char* error = nullptr;
    EXPECT_EQ(nemotron_offline_create("nemotron", 0, &error), nullptr);
    EXPECT_EQ(take(error), "NemoTron model download failed") << how;
    EXPECT_EQ(tivro::core::read_file(f.cache() / "metadata.json").value(), "old");
    EXPECT_FALSE(fs::exists(f.staging()));
  }
}

TEST(NemotronDownload, DamagedCacheIsFetchedAgain) {
  Fixture f;
  char* error = nullptr;
  void* ctx = nemotron_offline_create("nemotron", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  nemotron_offline_free(ctx);
  // A file cut short after download fails the recorded size and the bundle is fetched again.
  testing::write(f.cache() / "encoder.mlmodelc" / "coremldata.bin", "short");
  EXPECT_FALSE(nemotron_models_exist(f.cache()));
  const int before = f.hub.requests;
  ctx = nemotron_offline_create("nemotron", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  EXPECT_GT(f.hub.requests, before);
  EXPECT_EQ(fs::file_size(f.cache() / "encoder.mlmodelc" / "coremldata.bin"), 100u);
  nemotron_offline_free(ctx);

  // A plain file where a model folder should be counts as incomplete.
  fs::remove_all(f.cache() / "joint.mlmodelc");
  testing::write(f.cache() / "joint.mlmodelc", "file");
  EXPECT_FALSE(nemotron_models_exist(f.cache()));
}

TEST(NemotronDownload, HubMustBeHttpsOrLoopback) {
  testing::BridgeEnvironment env;
  tivro::testing::ScopedEnv url{"TIVRO_SPEECH_HUB_URL", "http://hub.example.com"};
  EXPECT_FALSE(hub_settings());
  tivro::testing::ScopedEnv secure{"TIVRO_SPEECH_HUB_URL", "https://hub.example.com/"};
  ASSERT_TRUE(hub_settings());
  EXPECT_EQ(hub_settings()->base_url, "https://hub.example.com");
  EXPECT_TRUE(safe_relative_path("a/b.bin"));
  for (auto bad : {"", "/abs", "a/../b", "a//b", "./a", "a\\b"}) EXPECT_FALSE(safe_relative_path(bad)) << bad;
}

}  // namespace
}  // namespace tivro::speech_bridge

#include "tests/fakes/fake_hub/fake_hub.h"

namespace tivro::speech_bridge {
namespace {

// Over HTTPS from the stand-in hub, trusted through the CA-bundle setting, with redirected
// downloads whose bytes match the listing's digests.
TEST(NemotronDownload, FromTheHttpsHubWithRedirectsAndDigests) {
  testing::BridgeEnvironment env;
  const auto repo = env.dir / "hub" / "owner" / std::string(kNemotronRepository) /
                    std::string(kNemotronRevision) / "multilingual" / "2240ms";
  for (const auto& [path, body] : bundle()) testing::write(repo / path, body);
  fakes::FakeHub hub(env.dir / "hub");
  hub.set_redirect_downloads(true);
  hub.set_listing_digests(true);
  hub.start();
  tivro::testing::ScopedEnv url{"TIVRO_SPEECH_HUB_URL", hub.base_url().c_str()};
  tivro::testing::ScopedEnv owner{"TIVRO_SPEECH_HUB_OWNER", "owner"};
  {
    // Without trusting the test authority the download is refused: verification stays on.
    char* error = nullptr;
    EXPECT_EQ(nemotron_offline_create("nemotron", 0, &error), nullptr);
    EXPECT_NE(take(error), "");
    EXPECT_FALSE(nemotron_models_exist(nemotron_cache_directory()));
  }
  tivro::testing::ScopedEnv ca{"TIVRO_SPEECH_HUB_CA_BUNDLE", hub.ca_bundle().c_str()};
  char* error = nullptr;
  void* ctx = nemotron_offline_create("nemotron", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  const auto journal = hub.journal();
  EXPECT_TRUE(std::any_of(journal.begin(), journal.end(),
                          [](const std::string& p) { return p.starts_with("/cdn/"); }));
  nemotron_offline_free(ctx);

  // A server error on one file fails the whole download.
  discard_nemotron_model_cache();
  hub.set_status("owner/" + std::string(kNemotronRepository) + "/" + std::string(kNemotronRevision) +
                     "/multilingual/2240ms/metadata.json",
                 503);
  EXPECT_EQ(nemotron_offline_create("nemotron", 0, &error), nullptr);
  EXPECT_EQ(take(error), "NemoTron model download failed");
}

}  // namespace
}  // namespace tivro::speech_bridge
