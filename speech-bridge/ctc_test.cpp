#include "speech-bridge/ctc.h"

#include <gtest/gtest.h>

#include "speech-bridge/speech_bridge.h"
#include "tests/support/bridge_fixture.h"
#include "tests/support/loopback_server.h"

namespace tivro::speech_bridge {
namespace {

namespace fs = std::filesystem;

std::string take(char*& text) {
  std::string s = text != nullptr ? text : "";
  parakeet_offline_string_free(text);
  text = nullptr;
  return s;
}

TEST(CtcDecoding, GreedyCollapsesRepeatsButNotAcrossBlanks) {
  const std::int64_t winners[] = {5, 5, 7000, 5, 9, 9};
  MultiArray logits{{1, 6, kCtcClasses}, std::vector<float>(6 * kCtcClasses, 0.0f)};
  for (std::int64_t t = 0; t < 6; ++t)
    logits.values[static_cast<std::size_t>(t * kCtcClasses + winners[t])] = 1.0f;
  auto tokens = greedy_ctc_decode(logits, 7000);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].id, 5);
  EXPECT_EQ(tokens[1].id, 5);
  EXPECT_EQ(tokens[2].id, 9);
  EXPECT_EQ(tokens[2].frame, 4);
  const std::map<std::int64_t, std::string> vocab{{5, "\xE2\x96\x81hi"}, {9, "\xE2\x96\x81there"}};
  EXPECT_EQ(tokens_to_text({{5, 0}, {9, 1}, {77, 2}}, vocab), "hi there");
}

TEST(CtcDecoding, Windows) {
  using W = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(ctc_windows(0), W{});
  EXPECT_EQ(ctc_windows(240000), (W{{0, 240000}}));
  EXPECT_EQ(ctc_windows(240001), (W{{0, 240000}, {224000, 16001}}));
  EXPECT_EQ(ctc_windows(464000), (W{{0, 240000}, {224000, 240000}}));
}

TEST(CtcModels, VocabularyForms) {
  testing::BridgeEnvironment env;
  struct Case {
    std::string json;
    std::map<std::int64_t, std::string> expected;
    bool ok;
  };
  const Case cases[] = {
      {R"(["a","b"])", {{0, "a"}, {1, "b"}}, true},
      {R"({"a":5})", {{5, "a"}}, true},
      {R"({"7":"x","+8":"y","z":"w"})", {{7, "x"}, {8, "y"}}, true},
      {R"({"z":"w"})", {}, false},
      {"42", {}, false},
      {R"({"a":1,"b":1})", {}, false},  // two tokens for one id
      {"[]", {}, true},
  };
  for (const auto& c : cases) {
    testing::write(env.dir / "v" / "vocab.json", c.json);
    auto v = load_ctc_vocabulary(env.dir / "v");
    ASSERT_EQ(v.has_value(), c.ok) << c.json;
    if (c.ok)
      EXPECT_EQ(*v, c.expected) << c.json;
    else
      EXPECT_EQ(v.error().description, "Failed to parse Mandarin CTC vocabulary");
  }
}

TEST(CtcModels, ListingSelection) {
  std::vector<HuggingFaceTreeEntry> entries{{"file", "Preprocessor.mlmodelc/model.mil", 10, {}},
                                            {"file", "README.md", 5, {}},
                                            {"file", "extra/vocab.json", 3, {}},
                                            {"directory", "Decoder.mlmodelc", {}, {}}};
  auto files = select_ctc_download_files(entries);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[1].relative_path, "extra/vocab.json");
  entries.push_back({"file", "Decoder.mlmodelc/../../../escape", 1, {}});
  EXPECT_FALSE(select_ctc_download_files(entries));
  EXPECT_EQ(select_ctc_download_files({{"file", "README.md", 1, {}}}).error().description,
            "Mandarin CTC model tree has no files");
}

// A hub serving the CTC repository; token ids are spelled in the audio (see ctc_stages.h).
struct CtcHub {
  explicit CtcHub(bool decoder_output = true) {
    files["Preprocessor.mlmodelc/model.mil"] = "p";
    files["Encoder-v2-int8.mlmodelc/model.mil"] = "e";
    files["Decoder.mlmodelc/model.mil"] = "d";
    if (!decoder_output) files["Decoder.mlmodelc/missing_output"] = "x";
    files["vocab.json"] = R"({"12":"你","13":"好","14":"\u2581world"})";
    nlohmann::json listing = nlohmann::json::array();
    for (const auto& [path, body] : files)
      listing.push_back({{"type", "file"}, {"path", path}, {"size", body.size()}});
    server.server().Get(R"(/api/models/owner/parakeet-ctc-0.6b-zh-cn-coreml/tree/main)",
                        [body = listing.dump()](const httplib::Request&, httplib::Response& res) {
                          res.set_content(body, "application/json");
                        });
    server.server().Get(R"(/owner/parakeet-ctc-0.6b-zh-cn-coreml/resolve/main/(.+))",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          auto it = files.find(req.matches[1]);
                          if (it == files.end())
                            res.status = 404;
                          else
                            res.set_content(it->second, "application/octet-stream");
                        });
    server.start();
  }
  std::map<std::string, std::string> files;
  tivro::testing::LoopbackServer server;
};

struct CtcFixture {
  explicit CtcFixture(bool decoder_output = true) : hub(decoder_output) {}
  testing::BridgeEnvironment env;
  CtcHub hub;
  tivro::testing::ScopedEnv url{"TIVRO_SPEECH_HUB_URL", hub.server.base_url().c_str()};
  tivro::testing::ScopedEnv owner{"TIVRO_SPEECH_HUB_OWNER", "owner"};
};

void spell(std::vector<float>& audio, double from_s, double to_s, int id) {
  const auto a = static_cast<std::size_t>(from_s * 16000) / kCtcFrameSamples * kCtcFrameSamples;
  const auto b = static_cast<std::size_t>(to_s * 16000) / kCtcFrameSamples * kCtcFrameSamples;
  std::fill(audio.begin() + static_cast<std::ptrdiff_t>(a), audio.begin() + static_cast<std::ptrdiff_t>(b),
            static_cast<float>(id) / 10000.0f);
}

TEST(ParakeetCtc, DownloadsAndTranscribesAcrossWindowsWithoutRepeatingTheSeam) {
  CtcFixture f;
  char* error = nullptr;
  EXPECT_EQ(parakeet_ctc_create("parakeet-ctc-0.6b-ja", 0, &error), nullptr);
  EXPECT_EQ(take(error), "Unknown CTC language variant in model ID: parakeet-ctc-0.6b-ja");
  void* ctx = parakeet_ctc_create("parakeet-ctc-0.6b-zh-cn", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  EXPECT_FALSE(fs::exists(ctc_default_cache_directory().parent_path() / "TivroStaging" /
                          "parakeet-ctc-0.6b-zh-cn-coreml"));

  // 20 s: "你" early, "好" inside the overlap of the two windows (14.0-15.0 s), "world" late.
  std::vector<float> audio(20 * 16000, 0.0f);
  spell(audio, 1.0, 1.5, 12);
  spell(audio, 14.2, 14.8, 13);
  spell(audio, 18.0, 18.5, 14);
  char* json = parakeet_ctc_transcribe(ctx, audio.data(), static_cast<intptr_t>(audio.size()), &error);
  ASSERT_NE(json, nullptr) << take(error);
  EXPECT_EQ(nlohmann::json::parse(take(json))["text"], "你好 world");

  json = parakeet_ctc_transcribe(ctx, audio.data(), 0, &error);
  EXPECT_EQ(take(json), R"({"text":""})");
  EXPECT_EQ(parakeet_ctc_transcribe(ctx, audio.data(), -1, &error), nullptr);
  EXPECT_EQ(take(error), "Invalid sample buffer.");
  EXPECT_EQ(parakeet_ctc_transcribe(nullptr, audio.data(), 1, &error), nullptr);
  EXPECT_EQ(take(error), "Parakeet CTC context handle is null.");
  parakeet_ctc_free(ctx);

  // A downloaded file cut short no longer counts as a complete set and is fetched again.
  const auto cache = ctc_default_cache_directory();
  ASSERT_TRUE(ctc_models_exist(cache));
  testing::write(cache / "vocab.json", "[]");
  EXPECT_FALSE(ctc_models_exist(cache));
  ctx = parakeet_ctc_create("parakeet-ctc-0.6b-zh-cn", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  EXPECT_TRUE(ctc_models_exist(cache));
  parakeet_ctc_free(ctx);
}

TEST(ParakeetCtc, CachedSetThatFailsToLoadIsFetchedAgain) {
  CtcFixture f;
  const auto cache = ctc_default_cache_directory();
  // Complete by name, but the encoder is a plain file: loading fails until it is fetched again.
  testing::write(cache / "Preprocessor.mlmodelc" / "model.mil", "p");
  testing::write(cache / "Encoder-v2-int8.mlmodelc", "damaged");
  testing::write(cache / "Decoder.mlmodelc" / "model.mil", "d");
  testing::write(cache / "vocab.json", "[]");
  ASSERT_TRUE(ctc_models_exist(cache));
  char* error = nullptr;
  void* ctx = parakeet_ctc_create("parakeet-ctc-0.6b-zh-cn", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  EXPECT_TRUE(fs::is_directory(cache / "Encoder-v2-int8.mlmodelc"));
  parakeet_ctc_free(ctx);
}

TEST(ParakeetCtc, MissingDecoderOutputIsAProcessingFailure) {
  CtcFixture f(false);
  char* error = nullptr;
  void* ctx = parakeet_ctc_create("parakeet-ctc-0.6b-zh-cn", 0, &error);
  ASSERT_NE(ctx, nullptr) << take(error);
  std::vector<float> audio(16000, 0.0012f);
  EXPECT_EQ(parakeet_ctc_transcribe(ctx, audio.data(), 16000, &error), nullptr);
  EXPECT_EQ(take(error), "ASR processing failed: Failed to extract ctc_logits from CTC decoder");
  parakeet_ctc_free(ctx);
}

}  // namespace
}  // namespace tivro::speech_bridge
