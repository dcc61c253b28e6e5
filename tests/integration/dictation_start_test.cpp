// The main road of a dictation start on the simulated desktop: the start request opens a session,
// the real capture records from the simulated microphone into the recording audio task, and the drain
// after the stop keeps every sample the capture sent.
#include <gtest/gtest.h>

#include <future>

#include "app/commands/recording/recording_test_support.h"
#include "app/commands/recording/start.h"
#include "app/commands/recording/start_capture.h"
#include "app/platform/sim_audio_devices.h"

namespace tivro {
namespace {
using namespace std::chrono_literals;
using namespace commands::recording;
using platform::SimAudioDevices;
using platform::SimSignal;

class CaptureServices final : public StartServices {
 public:
  explicit CaptureServices(CaptureMicrophone mic) : mic_(std::move(mic)) {}
  std::expected<std::uint32_t, std::string> start_microphone(const MicrophonePlan& plan,
                                                             audio::capture::ChunkSender sender) override {
    telemetry = plan.telemetry;
    return mic_.start(plan, std::move(sender));
  }
  void stop_microphone() override { mic_.stop(); }
  std::shared_ptr<audio::capture::AudioCaptureHandoffTelemetry> telemetry;

 private:
  CaptureMicrophone mic_;
};

struct DictationStart : ::testing::Test {
  testing::RecordingHarness h;
  std::shared_ptr<SimAudioDevices> hw = std::make_shared<SimAudioDevices>(*h.clock);
  core::Runtime runtime{*h.clock};
  std::shared_ptr<CaptureServices> services =
      std::make_shared<CaptureServices>(CaptureMicrophone(h.state, hw));
  StartEnvironment env{h.app, h.state, services, &runtime};

  platform::AudioObjectId add_mic(std::string name) {
    return hw->add_device(
        {.name = std::move(name),
         .transport = platform::transport_code::kUsb,
         .default_config = {platform::BufferFrameRange{64, 4096}, 16000, 1, platform::SampleFormat::F32},
         .signal = SimSignal::sine(220, 0.3f)});
  }
  void TearDown() override { audio::release_warm_standby(); }

  StartRequest request() {
    return parse_start_request(core::Json{{"profile", "auto"}, {"model", "m"}}).value();
  }

  // The stop side: stop the capture, wait for its fence, then drain the audio task. The capture has
  // quiesced and the start has returned, so the drain ends once the queue is empty: the clock never
  // has to reach the drain's deadline.
  void stop_and_drain() {
    services->stop_microphone();
    ASSERT_TRUE(services->telemetry->stop_fence()->wait_until(*h.clock, h.clock->now() + 1s));
    auto drained = std::async(std::launch::async, [&] { return drain_recording_audio_task(*h.state); });
    ASSERT_EQ(drained.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(drained.get(), DrainOutcome::Drained);
  }
};

TEST_F(DictationStart, NoSampleIsLostBetweenTheLastCallbackAndTheBuffer) {
  auto id = add_mic("USB Mic");
  hw->set_default_input(id);
  ASSERT_TRUE(start_recording(env, request()));
  h.clock->advance(480ms);
  stop_and_drain();
  auto snap = services->telemetry->snapshot();
  EXPECT_GT(snap.callback_samples_sent, 0u);
  EXPECT_EQ(h.state->recording_samples.lock()->size(), snap.callback_samples_sent);
  EXPECT_EQ(snap.pending_samples, 0u);
}

TEST_F(DictationStart, AMissingInputDeviceFallsBackToTheSystemDefault) {
  auto id = add_mic("Built-in");
  hw->set_default_input(id);
  h.state->selected_audio_input.set(std::string("Gone Headset"));
  ASSERT_TRUE(start_recording(env, request()));
  std::optional<core::Json> fallback;
  for (auto& e : h.host->emitted())
    if (e.event == "audio-device-fallback") fallback = e.payload;
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, (core::Json{{"reason", "capture-init-failed"},
                                   {"requestedName", "Gone Headset"},
                                   {"requestedUid", nullptr}}));
  EXPECT_FALSE(h.state->selected_audio_input.lock()->has_value());
  h.clock->advance(160ms);
  stop_and_drain();
  EXPECT_FALSE(h.state->recording_samples.lock()->empty()) << "recorded from the default device";
}

}  // namespace
}  // namespace tivro
