// The pure pieces of a cloud transcription: WAV, metadata, answer reader, error texts.
#include "cloud-clients/asr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tivro::cloud_clients {
namespace {

std::int16_t sample_at(const std::string& wav, std::size_t i) {
  std::int16_t v;
  std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
  return v;
}

TEST(EncodeWav, HeaderSaturationAndNan) {
  auto empty = encode_wav_pcm16({}).value();
  EXPECT_EQ(empty.size(), 44u);
  EXPECT_EQ(empty.substr(0, 4), "RIFF");
  EXPECT_EQ(empty.substr(36, 4), "data");

  // Samples far outside the nominal range (a built-in microphone's fixed gain can produce them)
  // saturate at full scale instead of wrapping to the other sign.
  std::vector<float> s{1.0f, -1.0f, 0.5f, NAN, 3.0f, -30.0f, 1e30f, -0.99999f};
  auto wav = encode_wav_pcm16(s).value();
  ASSERT_EQ(wav.size(), 44u + 2 * s.size());
  EXPECT_EQ(sample_at(wav, 0), 32767);
  EXPECT_EQ(sample_at(wav, 1), -32767);
  EXPECT_EQ(sample_at(wav, 2), 16383);
  EXPECT_EQ(sample_at(wav, 3), 0);
  EXPECT_EQ(sample_at(wav, 4), 32767);
  EXPECT_EQ(sample_at(wav, 5), -32767);
  EXPECT_EQ(sample_at(wav, 6), 32767);
  EXPECT_EQ(sample_at(wav, 7), -32766);
}

TEST(MetaJson, KeysOrderAndOmissions) {
  struct Case {
    CloudAsrRouteRequest req;
    std::string json;
  } cases[] = {
      {{.language = "auto", .prompt = "   "},
       R"({"autoDetect":true,"enableTimestamps":false,"translate":false})"},
      {{.language = "AUTO"},
       R"({"language":"AUTO","autoDetect":false,"enableTimestamps":false,"translate":false})"},
      {{.prompt = "  Tivro, Kubernetes ", .diarization = CloudAsrDiarization{}, .enable_timestamps = true},
       R"({"autoDetect":true,"enableTimestamps":true,"translate":false,"prompt":"Tivro, Kubernetes",)"
       R"("promptOptIn":true,"diarize":true})"},
      {{.language = "de", .diarization = CloudAsrDiarization{2, 4}, .translate = true},
       R"({"language":"de","autoDetect":false,"enableTimestamps":false,"translate":true,"diarize":true,)"
       R"("minSpeakers":2,"maxSpeakers":4})"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_cloud_asr_meta_json(c.req).value(), c.json);
}

TEST(ParseResponse, TimesInSecondsAndMillisecondsAndLenientDefaults) {
  auto body = nlohmann::json::parse(R"({
    "text": "hi there", "language": "en",
    "segments": [
      {"start": 1.25, "end": 2, "text": "a", "confidence": 0.5, "speaker_id": "S1",
       "words": [{"word": "x", "start": 1.25, "end": 1.5, "prob": 0.7},
                 {"text": "y", "start_ms": 1500, "end_ms": 1600, "probability": 0.8},
                 {"word": "no-confidence", "start": 1, "end": 2}]},
      {"start": 0.0005},
      {"start": -0.3, "end_ms": 250},
      {"start_ms": 1500, "end_ms": 2750.4},
      {},
      "not an object"
    ]})");
  auto r = parse_fireworks_response(body);
  EXPECT_EQ(r.text, "hi there");
  EXPECT_EQ(r.language, "en");
  EXPECT_FALSE(r.model);
  ASSERT_EQ(r.segments.size(), 6u);
  EXPECT_EQ(r.segments[0].start_ms, 1250u);
  EXPECT_EQ(r.segments[0].end_ms, 2000u);
  EXPECT_EQ(r.segments[0].speaker_id, "S1");
  ASSERT_EQ(r.segments[0].words->size(), 2u);
  EXPECT_EQ((*r.segments[0].words)[1].start_ms, 1500u);  // milliseconds are taken as they are
  EXPECT_FLOAT_EQ((*r.segments[0].words)[1].confidence, 0.8f);
  EXPECT_EQ(r.segments[1].start_ms, 1u);
  EXPECT_EQ(r.segments[1].end_ms, 1u);
  EXPECT_EQ(r.segments[2].start_ms, 0u);
  EXPECT_EQ(r.segments[2].end_ms, 250u);
  EXPECT_EQ(r.segments[3].start_ms, 1500u);
  EXPECT_EQ(r.segments[3].end_ms, 2750u);
  EXPECT_EQ(r.segments[4].start_ms, 0u);
  EXPECT_EQ(r.segments[4].end_ms, 0u);
  EXPECT_EQ(parse_fireworks_response(nlohmann::json::array()).text, "");
}

TEST(AttemptError, TextsAndFallback) {
  using K = CloudAsrAttemptError::Kind;
  const std::string url = "https://cloud.example/asr/transcribe";
  EXPECT_EQ(format_asr_attempt_error({K::Http, "", 503, "  busy\n", url}),
            "Cloud ASR failed: 503 Service Unavailable busy (endpoint: " + url + ")");
  EXPECT_EQ(format_asr_attempt_error({K::Http, "", 400, "", url}),
            "Cloud ASR failed: 400 Bad Request (endpoint: " + url + ")");
  EXPECT_EQ(format_asr_attempt_error({K::Http, "", 599, "x", url}),
            "Cloud ASR failed: 599 <unknown status code> x (endpoint: " + url + ")");
  EXPECT_EQ(format_asr_attempt_error({K::Transport, "boom", 0, "", url}),
            "Cloud ASR failed: boom (endpoint: " + url + ")");
  EXPECT_EQ(format_asr_attempt_error({K::Offline, "refused", 0, "", url}),
            "OFFLINE: refused (endpoint: " + url + ")");

  // A huge error page is cut, and the cut is marked.
  auto long_text = format_asr_attempt_error({K::Http, "", 502, std::string(10000, 'x'), url});
  EXPECT_LT(long_text.size(), 2200u);
  EXPECT_NE(long_text.find("… [truncated] (endpoint: "), std::string::npos);

  EXPECT_FALSE(should_fallback_asr({K::Http, "", 404, "", url}));
  EXPECT_TRUE(should_fallback_asr({K::Http, "", 408, "", url}));
  EXPECT_TRUE(should_fallback_asr({K::Http, "", 599, "", url}));
  EXPECT_FALSE(should_fallback_asr({K::Http, "", 600, "", url}));
  EXPECT_TRUE(should_fallback_asr({K::Transport, "", 0, "", url}));
  EXPECT_FALSE(should_fallback_asr({K::Offline, "", 0, "", url}));
}

TEST(EdgeRegion, ThreeLettersAfterTheLastDash) {
  EXPECT_EQ(fly_edge_region_from_request_id("01J8Z-iad"), "iad");
  EXPECT_EQ(fly_edge_region_from_request_id("abc-SJC "), "sjc");
  EXPECT_FALSE(fly_edge_region_from_request_id("abc-iad1"));
  EXPECT_FALSE(fly_edge_region_from_request_id("a-b-x"));
  EXPECT_FALSE(fly_edge_region_from_request_id("nodash"));
}

TEST(Correlation, OnlyWellFormedAttemptIdsBecomeHeaders) {
  DictationCorrelation ok{"att-1.2:3_x", true};
  EXPECT_EQ(ok.header_map(),
            (core::HttpHeaders{{"x-tivro-attempt-id", "att-1.2:3_x"}, {"x-tivro-diagnostics", "off"}}));
  DictationCorrelation bad{"evil\r\nx-injected: 1", false};
  EXPECT_TRUE(bad.header_map().empty());
  EXPECT_FALSE(valid_attempt_id(std::string(129, 'a')));
}

TEST(CloudUrls, HttpsOrLoopbackHttpOnly) {
  EXPECT_TRUE(core::is_allowed_cloud_url("https://api.example.com"));
  EXPECT_TRUE(core::is_allowed_cloud_url("  http://127.0.0.1:8080/ "));
  EXPECT_TRUE(core::is_allowed_cloud_url("http://[::1]:9000"));
  EXPECT_FALSE(core::is_allowed_cloud_url("http://api.example.com"));
  EXPECT_FALSE(core::is_allowed_cloud_url("http://localhost:8080"));
  EXPECT_FALSE(core::is_allowed_cloud_url("ftp://127.0.0.1"));
  EXPECT_FALSE(core::is_allowed_cloud_url("https://user:pw@api.example.com"));
  EXPECT_FALSE(core::is_allowed_cloud_url("not a url"));
}

}  // namespace
}  // namespace tivro::cloud_clients
