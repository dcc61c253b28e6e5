// The main road of a dictation start on the simulated desktop: the start request opens a session,
// the real capture records from the simulated microphone into the recording audio task, and the drain
// after the stop keeps every sample the capture sent.
#include <gtest/gtest.h>

#include <future>

#include "app/audio/device.h"
#include "app/commands/recording/start.h"
#include "app/commands/recording/start/capture.h"
#include "app/platform/sim_audio_devices.h"
#include "tests/support/recording_doubles.h"

namespace tivro {
namespace {
using namespace std::chrono_literals;
using namespace commands::recording;
using platform::SimAudioDevices;
using platform::SimSignal;

class CaptureServices final : public StartServices {
 public:
  explicit CaptureServices(CaptureMicrophone mic) : mic_(std::move(mic)) {}
  std::expected<std::uint32_t, RecordingError> start_microphone(const MicrophonePlan& plan,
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

  platform::AudioObjectId add_mic(std::string name, std::uint32_t transport = platform::transport_code::kUsb,
                                  std::optional<std::string> uid = std::nullopt) {
    return hw->add_device(
        {.name = std::move(name),
         .uid = std::move(uid),
         .transport = transport,
         .default_config = {platform::BufferFrameRange{64, 4096}, 16000, 1, platform::SampleFormat::F32},
         .signal = SimSignal::sine(220, 0.3f)});
  }

  std::vector<core::Json> fallback_events() const {
    std::vector<core::Json> out;
    for (auto& e : h.host->emitted())
      if (e.event == "audio-device-fallback") out.push_back(e.payload);
    return out;
  }

  std::shared_ptr<audio::AudioCapture> capture() const { return *h.state->capture.audio_capture.lock(); }

  // Uses the process's device manager for the selection; `persisted` counts stored fallbacks.
  std::shared_ptr<audio::device::DeviceManager> use_device_manager() {
    auto manager = std::make_shared<audio::device::DeviceManager>(hw, *h.clock);
    services = std::make_shared<CaptureServices>(
        CaptureMicrophone(h.state, hw, CaptureDeviceAccess{manager, [this] { ++persisted; }}));
    env.services = services;
    return manager;
  }
  int persisted = 0;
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
  EXPECT_EQ(h.state->capture.recording_samples.lock()->size(), snap.callback_samples_sent);
  EXPECT_EQ(snap.pending_samples, 0u);
}

// A cancel of an earlier start leaves the flag raised; the next start resets it and the capture
// watches the state's own flag, which the cancel paths raise.
TEST_F(DictationStart, TheCaptureWatchesTheStatesStartUpCancelFlag) {
  auto id = add_mic("USB Mic");
  hw->set_default_input(id);
  h.state->dictation.capture_startup_cancel->store(true);
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_EQ(capture()->startup_cancel_flag(), h.state->dictation.capture_startup_cancel);
  EXPECT_FALSE(h.state->dictation.capture_startup_cancel->load());
  EXPECT_TRUE(capture()->is_capturing());
  h.clock->advance(100ms);
  stop_and_drain();
  bool live = false;
  for (const auto& e : h.host->emitted()) live = live || e.event == "recording-capture-live";
  EXPECT_TRUE(live) << "the capture created by the start tells the pages that audio arrives";
}

TEST_F(DictationStart, AMissingInputDeviceFallsBackToTheSystemDefault) {
  auto id = add_mic("Built-in");
  hw->set_default_input(id);
  h.state->capture.selected_audio_input.set(std::string("Gone Headset"));
  ASSERT_TRUE(start_recording(env, request()));
  std::optional<core::Json> fallback;
  for (auto& e : h.host->emitted())
    if (e.event == "audio-device-fallback") fallback = e.payload;
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, (core::Json{{"reason", "capture-init-failed"},
                                   {"requestedName", "Gone Headset"},
                                   {"requestedUid", nullptr}}));
  EXPECT_FALSE(h.state->capture.selected_audio_input.lock()->has_value());
  h.clock->advance(160ms);
  stop_and_drain();
  EXPECT_FALSE(h.state->capture.recording_samples.lock()->empty()) << "recorded from the default device";
}

TEST_F(DictationStart, DeviceManagerBindsTheCaptureAndTheTransportSetsTheChannelPolicy) {
  struct Case {
    const char* name;
    std::uint32_t transport;
    audio::capture::DownmixMode mode;
  };
  const Case cases[] = {
      {"Built-in Microphone", platform::transport_code::kBuiltIn,
       audio::capture::DownmixMode::StrongestChannel},
      {"USB Mic", platform::transport_code::kUsb, audio::capture::DownmixMode::AdaptiveAverage},
      {"Headset", platform::transport_code::kBluetooth, audio::capture::DownmixMode::AdaptiveAverage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_device_manager();
    auto id = add_mic(c.name, c.transport);
    hw->set_default_input(id);
    ASSERT_TRUE(start_recording(env, request()));
    EXPECT_EQ(capture()->current_device_name(), c.name) << "no device requested: the automatic choice";
    EXPECT_EQ(capture()->downmix_mode, c.mode);
    stop_and_drain();
    h.state->clear_recording_session();
    hw->remove_device(id);
  }
  EXPECT_TRUE(fallback_events().empty()) << "nothing was requested, so nothing fell back";
  EXPECT_EQ(persisted, 0);
}

// A device that now answers under another id is not the one the user chose: the recording uses what
// the manager resolved, and the choice returns to the system default.
TEST_F(DictationStart, AReplacedRequestedDeviceFallsBackAsMissing) {
  use_device_manager();
  auto id = add_mic("USB Mic", platform::transport_code::kUsb, "usb-new");
  hw->set_default_input(id);
  h.state->capture.selected_audio_input.set(std::string("USB Mic"));
  h.state->capture.selected_audio_input_uid.set(std::string("usb-old"));
  ASSERT_TRUE(start_recording(env, request()));
  const core::Json missing{{"reason", "missing"}, {"requestedName", "USB Mic"}, {"requestedUid", "usb-old"}};
  EXPECT_EQ(fallback_events(), std::vector<core::Json>{missing});
  EXPECT_FALSE(h.state->capture.selected_audio_input.lock()->has_value());
  EXPECT_FALSE(h.state->capture.selected_audio_input_uid.lock()->has_value());
  EXPECT_EQ(persisted, 1);
  h.clock->advance(160ms);
  stop_and_drain();
  EXPECT_FALSE(h.state->capture.recording_samples.lock()->empty());

  // The chosen device, found by the manager, is used without any fallback.
  h.state->clear_recording_session();
  h.state->capture.selected_audio_input.set(std::string("usb mic"));
  h.state->capture.selected_audio_input_uid.set(std::string("usb-new"));
  ASSERT_TRUE(start_recording(env, request()));
  EXPECT_EQ(fallback_events().size(), 1u) << "no second fallback";
  EXPECT_EQ(*h.state->capture.selected_audio_input_uid.lock(), "usb-new");
  stop_and_drain();
}

}  // namespace
}  // namespace tivro
