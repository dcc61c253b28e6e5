// Time from a start request to the microphone running on the simulated desktop, through the real
// capture path. Language-model warm-up is not part of the start path here (no model is configured).

#include <benchmark/benchmark.h>

#include <future>

#include "app/commands/recording/start.h"
#include "app/commands/recording/start/capture.h"
#include "app/platform/sim_audio_devices.h"
#include "core/log.h"
#include "tests/support/advance_clock.h"
#include "tests/support/recording_doubles.h"

namespace {

using namespace std::chrono_literals;
using namespace tivro;
using namespace tivro::commands::recording;

class MicOnlyServices final : public StartServices {
 public:
  explicit MicOnlyServices(CaptureMicrophone mic) : mic_(std::move(mic)) {}
  std::expected<std::uint32_t, RecordingError> start_microphone(const MicrophonePlan& plan,
                                                                audio::capture::ChunkSender sender) override {
    return mic_.start(plan, std::move(sender));
  }
  void stop_microphone() override { mic_.stop(); }
  // The microphone runs once the start has passed this stage.
  void note_start_stage(std::string_view label) override {
    if (label == "after activating microphone" && !mic_running_at)
      mic_running_at = std::chrono::steady_clock::now();
  }
  std::optional<std::chrono::steady_clock::time_point> mic_running_at;

 private:
  CaptureMicrophone mic_;
};

void BM_StartRequestToMicrophoneRunning(benchmark::State& state) {
  for (auto name : {"tivro::commands::recording::start", "tivro::commands::recording::recording_state",
                    "tivro::commands::recording::audio_task", "tivro::state"})
    core::log::get(name)->set_level(spdlog::level::off);
  commands::recording::testing::RecordingHarness h;
  auto hw = std::make_shared<platform::SimAudioDevices>(*h.clock);
  auto id = hw->add_device(
      {.name = "USB Mic",
       .transport = platform::transport_code::kUsb,
       .default_config = {platform::BufferFrameRange{64, 4096}, 16000, 1, platform::SampleFormat::F32}});
  hw->set_default_input(id);
  core::Runtime runtime{*h.clock};
  auto services = std::make_shared<MicOnlyServices>(CaptureMicrophone(h.state, hw));
  StartEnvironment env{h.app, h.state, services, &runtime};
  auto request = parse_start_request(core::Json{{"profile", "auto"}, {"model", "m"}}).value();

  for (auto _ : state) {
    services->mic_running_at.reset();
    auto begin = std::chrono::steady_clock::now();
    auto ok = start_recording(env, request);
    state.SetIterationTime(std::chrono::duration<double>(*services->mic_running_at - begin).count());
    if (!ok) state.SkipWithError(ok.error().message.c_str());
    services->stop_microphone();
    (void)tivro::testing::run_advancing(*h.clock, {.step = 20ms, .settle = 1ms},
                                        [&] { return drain_recording_audio_task(*h.state); });
  }
  audio::release_warm_standby();
}
BENCHMARK(BM_StartRequestToMicrophoneRunning)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
