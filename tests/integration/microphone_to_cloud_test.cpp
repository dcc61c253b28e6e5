// The main road of a cloud dictation: the simulated microphone records through the real capture
// path, the consumer drains the chunks after the stop fence, and the recording is transcribed by the
// stand-in cloud. The uploaded WAV must hold exactly the captured audio.
#include <gtest/gtest.h>

#include <cstring>

#include "app/audio/capture.h"
#include "app/platform/sim_audio_devices.h"
#include "cloud-clients/asr.h"
#include "cloud-clients/reachability.h"
#include "core/sim_clock.h"
#include "tests/fakes/fake_cloud/fake_cloud.h"

namespace tivro {
namespace {

using namespace std::chrono_literals;
using platform::BufferFrameRange;
using platform::SampleFormat;
using platform::SimAudioDevices;
using platform::SimSignal;
using platform::SupportedInputConfigRange;

struct MicrophoneToCloud : ::testing::Test {
  core::SimClock clock;
  std::shared_ptr<SimAudioDevices> hw = std::make_shared<SimAudioDevices>(clock);
  fakes::FakeCloud cloud;
  cloud_clients::CloudClientContext ctx;

  void SetUp() override {
    cloud.start();
    cloud_clients::set_reachability_probe([] { return cloud_clients::Reachability::Online; });
    ctx.base_url = cloud.base_url();
    ctx.http = std::make_shared<core::HttpClient>();
    ctx.request_timeout = 5s;
  }
  void TearDown() override {
    audio::release_warm_standby();
    cloud_clients::set_reachability_probe(nullptr);
  }

  // Records until the stop, then drains what the callbacks sent before the fence emptied.
  std::vector<float> record(audio::AudioCapture& cap, core::Clock::duration length) {
    auto rx = std::make_shared<audio::capture::ChunkChannel>();
    auto telemetry = std::make_shared<audio::capture::AudioCaptureHandoffTelemetry>();
    cap.set_handoff_telemetry(telemetry);
    EXPECT_TRUE(cap.start_capture(rx));
    clock.advance(length);
    cap.stop_capture();
    EXPECT_TRUE(telemetry->stop_fence()->wait_until(clock, clock.now() + 1s));
    std::vector<float> recording;
    while (auto chunk = rx->try_recv()) {
      telemetry->note_received(chunk->size());
      recording.insert(recording.end(), chunk->begin(), chunk->end());
    }
    EXPECT_EQ(telemetry->snapshot().pending_samples, 0u);
    return recording;
  }
};

TEST_F(MicrophoneToCloud, ARecordedDictationIsUploadedSampleForSample) {
  // A 48 kHz stereo USB microphone, resampled to 16 kHz mono by the capture.
  std::vector<float> speech(48000 * 2 * 2);
  for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = 0.3f * std::sin(float(i / 2) * 0.05f);
  hw->add_device({.name = "USB Mic",
                  .transport = platform::transport_code::kUsb,
                  .default_config = {BufferFrameRange{64, 4096}, 48000, 2, SampleFormat::I16},
                  .supported = std::vector<SupportedInputConfigRange>{{BufferFrameRange{64, 4096}, 48000,
                                                                       48000, 2, SampleFormat::I16}},
                  .signal = SimSignal::samples(speech, 2, 48000)});
  audio::AudioCapture cap(hw, clock);
  cap.adaptive_gain = false;
  ASSERT_TRUE(cap.select_device(std::string("USB Mic")));
  auto recording = record(cap, 1s);
  ASSERT_GT(recording.size(), 15000u);
  ASSERT_LT(recording.size(), 16100u);

  cloud_clients::CloudAsrRouteRequest req;
  req.samples = recording;
  auto r = cloud_clients::request_cloud_asr_route_response(ctx, req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(cloud_clients::parse_fireworks_response(r->body).text, "hello from the cloud");

  const auto journal = cloud.journal();
  const auto& wav = journal.at(0).part("audio")->content;
  ASSERT_EQ(wav.size(), 44 + 2 * recording.size());
  for (std::size_t i = 0; i < recording.size(); ++i) {
    std::int16_t v;
    std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
    ASSERT_EQ(v, std::int16_t(std::trunc(std::clamp(recording[i], -1.0f, 1.0f) * 32767.0f))) << i;
  }
}

TEST_F(MicrophoneToCloud, AMicrophoneUnpluggedMidDictationStillDeliversWhatWasRecorded) {
  auto id =
      hw->add_device({.name = "MacBook Pro Microphone",
                      .default_config = {BufferFrameRange{64, 4096}, 16000, 1, SampleFormat::F32},
                      .supported = std::vector<SupportedInputConfigRange>{{BufferFrameRange{64, 4096}, 16000,
                                                                           16000, 1, SampleFormat::F32}},
                      .signal = SimSignal::sine(300, 0.2f)});
  hw->vanish_after(id, 10);
  audio::AudioCapture cap(hw, clock);
  ASSERT_TRUE(cap.select_device(std::nullopt));
  auto recording = record(cap, 1s);
  EXPECT_EQ(recording.size(), 10u * 256u);
  // The built-in gain of 30 drives this tone past full scale; the upload saturates instead of wrapping.
  EXPECT_GT(audio::capture::chunk_peak(recording), 1.0f);
  cloud_clients::CloudAsrRouteRequest req;
  req.samples = recording;
  ASSERT_TRUE(cloud_clients::request_cloud_asr_route_response(ctx, req));
  const auto journal = cloud.journal();
  const auto& wav = journal.at(0).part("audio")->content;
  for (std::size_t i = 0; i < recording.size(); ++i) {
    std::int16_t v;
    std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
    ASSERT_EQ(v < 0, recording[i] < 0 && std::trunc(recording[i] * 32767.0f) != 0) << i;
  }
}

}  // namespace
}  // namespace tivro
