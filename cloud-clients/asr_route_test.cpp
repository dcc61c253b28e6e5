// The transcription route against the stand-in cloud on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "cloud-clients/asr.h"
#include "cloud-clients/reachability.h"
#include "tests/fakes/fake_cloud/fake_cloud.h"

namespace tivro::cloud_clients {
namespace {

using fakes::FakeCloud;
using fakes::Outcome;
using namespace std::chrono_literals;

struct CloudAsrRouteTest : ::testing::Test {
  FakeCloud cloud;
  CloudClientContext ctx;
  std::vector<float> samples = std::vector<float>(40000, 0.1f);  // 2.5 s
  CloudAsrRouteRequest req;

  void SetUp() override {
    cloud.start();
    reset();
  }
  void reset() {
    set_reachability_probe([] { return Reachability::Online; });
    ctx = CloudClientContext{};
    ctx.base_url = cloud.base_url();
    ctx.http = std::make_shared<core::HttpClient>(core::HttpClientOptions{.connect_timeout = 2000ms});
    ctx.request_timeout = 5000ms;
    ctx.correlation = DictationCorrelation{"attempt-42", true};
    req.samples = samples;
    req.language = "en";
    req.prompt = "Tivro";
  }
  void TearDown() override {
    cloud.stop();
    set_reachability_probe(nullptr);
  }
  std::string url() const { return cloud.base_url() + "/asr/transcribe"; }
};

TEST_F(CloudAsrRouteTest, UploadsTheRecordingAndReturnsBodyHeadersAndTiming) {
  ctx.base_url = "  " + cloud.base_url() + "//";
  auto r = request_cloud_asr_route_response(ctx, req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body["text"], "hello from the cloud");
  EXPECT_EQ(r->provider, "fake");
  EXPECT_EQ(r->model, "fake-asr-v1");
  auto& t = r->timing;
  ASSERT_TRUE(t.server_timing);
  EXPECT_EQ(t.server_timing->total_ms, 4u);
  EXPECT_EQ(t.fly_request_id, "01FAKE-iad");
  EXPECT_EQ(t.fly_edge_region, "iad");
  EXPECT_EQ(t.upload_bytes, 44u + 80000u);
  auto j = to_json(t);
  EXPECT_EQ(j.begin().key(), "clientEncodeMs");
  EXPECT_EQ(j["serverTiming"].dump(),
            R"({"multipart_ms":1,"upstream_ms":2,"response_parse_ms":1,"total_ms":4})");

  auto journal = cloud.journal();
  ASSERT_EQ(journal.size(), 1u);
  const auto& rec = journal[0];
  EXPECT_EQ(rec.path, "/asr/transcribe");  // one slash between base and route
  EXPECT_EQ(rec.header("x-tivro-attempt-id"), "attempt-42");
  EXPECT_EQ(rec.header("x-tivro-diagnostics"), "off");
  ASSERT_EQ(rec.parts.size(), 3u);
  EXPECT_EQ(
      rec.part("meta")->content,
      R"({"language":"en","autoDetect":false,"enableTimestamps":false,"translate":false,"prompt":"Tivro",)"
      R"("promptOptIn":true})");
  EXPECT_EQ(rec.part("duration_seconds")->content, "2.500");
  EXPECT_EQ(rec.part("audio")->filename, "audio.wav");
  EXPECT_EQ(rec.part("audio")->content_type, "audio/wav");
  EXPECT_EQ(rec.part("audio")->content.size(), 44u + 80000u);
}

TEST_F(CloudAsrRouteTest, AnEmptyRecordingStillUploadsAValidWav) {
  req.samples = {};
  ASSERT_TRUE(request_cloud_asr_route_response(ctx, req));
  auto rec = cloud.journal().at(0);
  EXPECT_EQ(rec.part("duration_seconds")->content, "0.000");
  EXPECT_EQ(rec.part("audio")->content.size(), 44u);
}

TEST_F(CloudAsrRouteTest, NothingLeavesTheComputerWhenRefusedOfflineOrInsecure) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    CloudErrorKind kind;
    std::string error;
  } cases[] = {
      {"send gate", [&] { ctx.send_allowed = [] { return false; }; }, CloudErrorKind::CloudOff,
       "cloud_off: the host refused the send; no content was sent"},
      {"offline preflight", [&] { set_reachability_probe([] { return Reachability::Offline; }); },
       CloudErrorKind::Offline, "OFFLINE: reachability preflight: offline"},
      {"plain http to another host", [&] { ctx.base_url = "http://cloud.example.com"; },
       CloudErrorKind::Insecure, kInsecureBaseUrlText},
      {"localhost by name", [&] { ctx.base_url = "http://localhost:" + std::to_string(cloud.port()); },
       CloudErrorKind::Insecure, kInsecureBaseUrlText},
  };
  for (auto& c : cases) {
    reset();
    c.arrange();
    auto r = request_cloud_asr_route_response(ctx, req);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), (CloudError{c.kind, c.error})) << c.what;
    EXPECT_EQ(cloud.count("/asr/transcribe"), 0u) << c.what;
  }
}

TEST_F(CloudAsrRouteTest, ErrorStatusesGiveTheSystemTexts) {
  cloud.script("POST", "/asr/transcribe", Outcome::text(503, "  busy\n"));
  EXPECT_EQ(request_cloud_asr_route_response(ctx, req).error().message,
            "Cloud ASR failed: 503 Service Unavailable busy (endpoint: " + url() + ")");
  cloud.clear_script("POST", "/asr/transcribe");
  cloud.script("POST", "/asr/transcribe", Outcome::json(400, ""));
  EXPECT_EQ(request_cloud_asr_route_response(ctx, req).error().message,
            "Cloud ASR failed: 400 Bad Request (endpoint: " + url() + ")");
}

TEST_F(CloudAsrRouteTest, MalformedOrCutAnswersFailWithTheClientsText) {
  cloud.script("POST", "/asr/transcribe", Outcome::json(200, R"({"text": "unterminated)"));
  auto r = request_cloud_asr_route_response(ctx, req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("error decoding response body: ")) << r.error().message;

  cloud.clear_script("POST", "/asr/transcribe");
  Outcome dropped = Outcome::json(200, R"({"text":"this answer is cut off half way through"})");
  dropped.drop_connection = true;
  cloud.script("POST", "/asr/transcribe", dropped);
  r = request_cloud_asr_route_response(ctx, req);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.starts_with("Cloud ASR failed")) << r.error().message;
  EXPECT_FALSE(r.error().message.empty());
}

TEST_F(CloudAsrRouteTest, AHangingServiceEndsAtTheRequestLimit) {
  Outcome hang;
  hang.hang = true;
  cloud.script("POST", "/asr/transcribe", hang);
  ctx.request_timeout = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto r = request_cloud_asr_route_response(ctx, req);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Cloud ASR failed: Timeout was reached")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with("(endpoint: " + url() + ")"));
  EXPECT_LT(took, 5s);  // bounded by the limit, not by the server
}

TEST_F(CloudAsrRouteTest, AnAbandonedUploadEndsWithoutAResult) {
  Outcome hang;
  hang.hang = true;
  cloud.script("POST", "/asr/transcribe", hang);
  std::stop_source guard;
  std::thread abandon([&] {
    // The caller's guard fires once the request is in flight.
    if (cloud.wait_for_requests("/asr/transcribe", 1, 5s)) guard.request_stop();
  });
  auto r = request_cloud_asr_route_response(ctx, req, guard.get_token());
  abandon.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Cloud ASR failed: ")) << r.error().message;
}

TEST_F(CloudAsrRouteTest, ASlowButTimelyAnswerStreamedInPiecesSucceeds) {
  Outcome slow = FakeCloud::default_transcription();
  slow.delay = 50ms;
  slow.pieces = {R"({"text":"in )", R"(pieces","segments":[]})"};
  slow.piece_delay = 20ms;
  cloud.script("POST", "/asr/transcribe", slow);
  auto r = request_cloud_asr_route_response(ctx, req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body["text"], "in pieces");
}

TEST_F(CloudAsrRouteTest, AMissingTimingKeyLeavesServerTimingNull) {
  Outcome o = FakeCloud::default_transcription();
  o.headers = {{"x-qs-cloud-timing", R"({"multipart_ms":1,"response_parse_ms":1,"total_ms":4})"},
               {"x-qs-fireworks-model", " whisper-v3 "}};
  cloud.script("POST", "/asr/transcribe", o);
  auto r = request_cloud_asr_route_response(ctx, req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->timing.server_timing);
  EXPECT_FALSE(r->timing.edge_overhead_ms);
  EXPECT_EQ(r->model, "whisper-v3");
  EXPECT_TRUE(to_json(r->timing)["edgeOverheadMs"].is_null());

  // A server total above the client's own total floors the edge overhead at 0.
  o.headers = {
      {"x-qs-cloud-timing", R"({"multipart_ms":1,"upstream_ms":1,"response_parse_ms":1,"total_ms":999999})"}};
  cloud.script("POST", "/asr/transcribe", o);
  cloud.clear_script("POST", "/asr/transcribe");
  cloud.script("POST", "/asr/transcribe", o);
  r = request_cloud_asr_route_response(ctx, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->timing.edge_overhead_ms, 0u);
}

TEST_F(CloudAsrRouteTest, ANoListenerIsReportedAsOffline) {
  auto port = cloud.port();
  cloud.stop();
  ctx.base_url = "http://127.0.0.1:" + std::to_string(port);
  auto r = request_cloud_asr_route_response(ctx, req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CloudErrorKind::Offline) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with("(endpoint: http://127.0.0.1:" + std::to_string(port) +
                                          "/asr/transcribe)"));
}

}  // namespace
}  // namespace tivro::cloud_clients
