#include "speech-bridge/result_json.h"

#include <gtest/gtest.h>

namespace tivro::speech_bridge {
namespace {

RecognizerResult sample_result() {
  RecognizerResult r;
  r.text = "due 12/05/2026 caf\xc3\xa9";
  r.confidence = 0.93f;
  r.duration = 1.0;
  r.processing_time = 0.02;
  return r;
}

TEST(OfflineResultJson, OneSegmentWithTokensInOrderAndNoBoostKeys) {
  auto r = sample_result();
  r.token_timings =
      std::vector<TokenTiming>{{"a", 0, 0.1, 0.5f}, {"b", 0.1, 0.2, 0.6f}, {"c", 0.2, 0.3, 0.7f}};
  auto text = encode_offline_result(r, std::nullopt, std::nullopt);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("12/05/2026"), std::string::npos);   // slashes unescaped
  EXPECT_NE(text->find("caf\xc3\xa9"), std::string::npos);  // UTF-8 as is
  auto j = nlohmann::json::parse(*text);
  EXPECT_EQ(j["duration_ms"], 1000);
  EXPECT_EQ(j["processing_ms"], 20);
  EXPECT_EQ(j["confidence"].get<double>(), 0.93);
  ASSERT_EQ(j["segments"].size(), 1u);
  EXPECT_EQ(j["segments"][0]["end_ms"], 1000);
  ASSERT_EQ(j["segments"][0]["words"].size(), 3u);
  EXPECT_EQ(j["segments"][0]["words"][2]["word"], "c");
  EXPECT_FALSE(j.contains("metrics"));
  for (auto key : {"ctc_boosting_enabled", "ctc_vocabulary_term_count", "ctc_detected_terms",
                   "ctc_applied_terms", "ctc_transcript_changed"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  auto no_tokens = nlohmann::json::parse(*encode_offline_result(sample_result(), std::nullopt, std::nullopt));
  EXPECT_FALSE(no_tokens["segments"][0].contains("words"));
}

TEST(OfflineResultJson, MillisecondsRoundHalvesAwayFromZero) {
  EXPECT_EQ(to_milliseconds(0.0625), 63);
  EXPECT_EQ(to_milliseconds(0.062), 62);
}

TEST(OfflineResultJson, MetricsWithOptionalGpuFigure) {
  PerformanceMetrics m{0.02, 50.0f, 300.0f, std::nullopt, 0.002, 0.012, 0.006};
  auto j = nlohmann::json::parse(*encode_offline_result(sample_result(), m, std::nullopt));
  EXPECT_FALSE(j["metrics"].contains("gpu_utilization_percent"));
  EXPECT_EQ(j["metrics"]["stages"][1]["name"], "encoder");
  EXPECT_EQ(j["metrics"]["stages"][1]["duration_ms"], 12);
  m.gpu_utilization_percent = 12.5f;
  j = nlohmann::json::parse(*encode_offline_result(sample_result(), m, std::nullopt));
  EXPECT_EQ(j["metrics"]["gpu_utilization_percent"], 12.5);
}

TEST(OfflineResultJson, ZeroProcessingTimeKeepsTheTranscript) {
  auto r = sample_result();
  r.processing_time = 0;
  auto text = encode_offline_result(r, std::nullopt, std::nullopt);
  ASSERT_TRUE(text);
  auto j = nlohmann::json::parse(*text);
  EXPECT_EQ(j["rtfx"], 0);
  EXPECT_EQ(j["text"], r.text);
}

TEST(OfflineResultJson, InvalidUtf8FailsToEncode) {
  auto r = sample_result();
  r.text = "\xff";
  auto text = encode_offline_result(r, std::nullopt, std::nullopt);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().description, "Failed to encode JSON");
  EXPECT_EQ(text.error().code, -1);
}

}  // namespace
}  // namespace tivro::speech_bridge
