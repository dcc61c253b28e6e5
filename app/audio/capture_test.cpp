#include "app/audio/capture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/platform/sim_audio_devices.h"
#include "core/sim_clock.h"

namespace tivro::audio {
namespace {

using capture::ChunkChannel;
using platform::BufferFrameRange;
using platform::DefaultInputConfig;
using platform::SampleFormat;
using platform::SimAudioDevice;
using platform::SimAudioDevices;
using platform::SimSignal;
using platform::SupportedInputConfigRange;
namespace tc = platform::transport_code;
using namespace std::chrono_literals;

struct RecordingEmitter : capture::EventEmitter {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  bool throw_on_level = false;
  std::expected<void, platform::AppHostError> emit(std::string_view event,
                                                   const nlohmann::json& payload) override {
    if (throw_on_level && event == "recording-audio-level") throw std::runtime_error("emitter broke");
    std::lock_guard l(mutex);
    events.emplace_back(std::string(event), payload);
    return {};
  }
  std::size_t count(std::string_view name) {
    std::lock_guard l(mutex);
    return std::count_if(events.begin(), events.end(), [&](auto& e) { return e.first == name; });
  }
};

struct CaptureTest : ::testing::Test {
  core::SimClock clock;
  std::shared_ptr<SimAudioDevices> hw = std::make_shared<SimAudioDevices>(clock);
  std::shared_ptr<ChunkChannel> rx = std::make_shared<ChunkChannel>();

  void TearDown() override { release_warm_standby(); }

  platform::AudioObjectId usb_mic(SimSignal signal, std::uint16_t channels = 1, std::uint32_t rate = 16000,
                                  SampleFormat fmt = SampleFormat::F32) {
    return hw->add_device({.name = "USB Mic",
                           .transport = tc::kUsb,
                           .default_config = {BufferFrameRange{64, 4096}, rate, channels, fmt},
                           .supported = std::vector<SupportedInputConfigRange>{{BufferFrameRange{64, 4096},
                                                                                rate, rate, channels, fmt}},
                           .signal = std::move(signal)});
  }
  std::vector<capture::Chunk> drain() {
    std::vector<capture::Chunk> out;
    while (auto c = rx->try_recv()) out.push_back(std::move(*c));
    return out;
  }
  std::unique_ptr<AudioCapture> make_capture(const std::string& device) {
    auto c = std::make_unique<AudioCapture>(hw, clock);
    EXPECT_TRUE(c->select_device(device));
    return c;
  }
};

// --- configuration choice ---------------------------------------------------------------------

TEST(ChooseStreamConfig, Cases) {
  const auto F = SampleFormat::F32;
  const auto I = SampleFormat::I16;
  DefaultInputConfig mono{BufferFrameRange{64, 4096}, 48000, 1, F};
  DefaultInputConfig stereo{BufferFrameRange{64, 4096}, 48000, 2, F};
  struct Case {
    const char* what;
    std::vector<SupportedInputConfigRange> ranges;
    DefaultInputConfig def;
    std::optional<macos::InputTransportKind> kind;
    std::string reason;
    std::uint16_t channels;
    std::uint32_t rate;
  } cases[] = {
      {"built-in mono default takes richest",
       {{{}, 8000, 48000, 1, F}, {{}, 8000, 48000, 3, F}},
       mono,
       macos::InputTransportKind::BuiltIn,
       "prefer-richest-built-in",
       3,
       16000},
      {"built-in stereo default takes mono",
       {{{}, 8000, 48000, 2, F}, {{}, 8000, 48000, 1, I}},
       stereo,
       macos::InputTransportKind::BuiltIn,
       "prefer-mono-built-in",
       1,
       16000},
      {"built-in stereo without mono falls to general rule",
       {{{}, 8000, 48000, 4, F}, {{}, 8000, 48000, 2, F}},
       stereo,
       macos::InputTransportKind::BuiltIn,
       "supported-input-config",
       2,
       16000},
      {"usb prefers default format and channels, lowest max rate",
       {{{}, 8000, 96000, 1, F}, {{}, 8000, 48000, 1, F}, {{}, 8000, 44100, 1, I}, {{}, 8000, 48000, 2, F}},
       mono,
       macos::InputTransportKind::Usb,
       "supported-input-config",
       1,
       16000},
      {"no range accepts the rate",
       {{{}, 48000, 48000, 1, F}},
       mono,
       std::nullopt,
       "default-input-config",
       1,
       48000},
  };
  for (const auto& c : cases) {
    auto r = choose_stream_config(c.ranges, c.def, 16000, c.kind);
    EXPECT_EQ(r.reason, c.reason) << c.what;
    EXPECT_EQ(r.config.channels, c.channels) << c.what;
    EXPECT_EQ(r.config.sample_rate, c.rate) << c.what;
  }
  auto usb = choose_stream_config(cases[3].ranges, mono, 16000, macos::InputTransportKind::Usb);
  EXPECT_EQ(usb.sample_format, F);
}

TEST(RequestedBufferFrames, ClampedIntoTheDeviceRange) {
  EXPECT_EQ(requested_buffer_frames({BufferFrameRange{512, 4096}, 48000, 1, SampleFormat::F32}), 512u);
  EXPECT_EQ(requested_buffer_frames({BufferFrameRange{64, 4096}, 48000, 1, SampleFormat::F32}), 256u);
  EXPECT_EQ(requested_buffer_frames({std::nullopt, 48000, 1, SampleFormat::F32}), std::nullopt);
}

TEST(DictationPlan, RecordingTypes) {
  using capture::resolve_dictation_capture_plan;
  EXPECT_EQ(resolve_dictation_capture_plan("push-to-talk", false)->capture_kind, "hands_free");
  EXPECT_EQ(resolve_dictation_capture_plan("push-to-talk", true)->capture_kind, "push_to_talk");
  EXPECT_EQ(resolve_dictation_capture_plan("push-to-talk", std::nullopt)->capture_kind, "push_to_talk");
  auto q = resolve_dictation_capture_plan("quick-transcript", std::nullopt);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->capture_kind, "quick_transcript");
  EXPECT_FALSE(q->adaptive_gain);
  EXPECT_TRUE(q->native_macos_temporary_default_input_route_enabled);
  EXPECT_FALSE(resolve_dictation_capture_plan("meeting", true));
  EXPECT_FALSE(resolve_dictation_capture_plan(std::nullopt, true));
}

// --- device selection and profile cache ------------------------------------------------------------

TEST_F(CaptureTest, SelectingAnUnknownDeviceFailsAndKeepsThePreviousOne) {
  usb_mic(SimSignal::silence());
  auto cap = std::make_unique<AudioCapture>(hw, clock);
  EXPECT_FALSE(cap->is_capturing());
  EXPECT_FALSE(cap->current_device_name());
  ASSERT_TRUE(cap->select_device(std::string("USB Mic")));
  EXPECT_EQ(cap->transport()->kind, macos::InputTransportKind::Usb);
  EXPECT_EQ(cap->select_device(std::string("Nope")).error(),
            (CaptureError{CaptureErrorKind::NoDevice, "Device 'Nope' not found"}));
  EXPECT_EQ(cap->current_device_name(), "USB Mic");
  EXPECT_TRUE(cap->profile_cache());
}

TEST_F(CaptureTest, AutomaticSelectionPrefersBuiltInOverBluetoothDefault) {
  auto bt = hw->add_device({.name = "AirPods", .transport = tc::kBluetooth});
  hw->add_device({.name = "MacBook Pro Microphone"});
  hw->set_default_input(bt);
  AudioCapture cap(hw, clock);
  ASSERT_TRUE(cap.select_device(std::nullopt));
  EXPECT_EQ(cap.current_device_name(), "MacBook Pro Microphone");
}

TEST_F(CaptureTest, SetDeviceInstanceReusesTheWarmedProfileOfTheSameDevice) {
  auto id = usb_mic(SimSignal::silence());
  auto other = hw->add_device({.name = "Other", .uid = "other"});
  AudioCapture cap(hw, clock);
  ASSERT_TRUE(
      cap.set_device_instance(SimAudioDevices::handle_of(id), std::string("USB Mic"), std::string("u1")));
  auto queries = hw->config_queries(id);
  ASSERT_TRUE(
      cap.set_device_instance(SimAudioDevices::handle_of(id), std::string("USB Mic"), std::string("u1")));
  EXPECT_EQ(hw->config_queries(id), queries);
  ASSERT_TRUE(
      cap.set_device_instance(SimAudioDevices::handle_of(other), std::string("Other"), std::string("other")));
  EXPECT_GT(hw->config_queries(other), 0u);
}

TEST_F(CaptureTest, DeviceWithoutListableConfigurationsUsesItsDefaultChannels) {
  auto id = hw->add_device({.name = "Plain",
                            .transport = tc::kUsb,
                            .default_config = {std::nullopt, 44100, 2, SampleFormat::I16},
                            .supported = std::nullopt});
  AudioCapture cap(hw, clock);
  ASSERT_TRUE(cap.select_device(std::string("Plain")));
  EXPECT_TRUE(cap.profile_cache()->supported_configs.empty());
  EXPECT_EQ(cap.profile_cache()->max_supported_channels, 2u);
  auto p = cap.inspect_selected_input_profile().value();
  EXPECT_EQ(p.selected_reason, "default-input-config");
  EXPECT_EQ(p.selected_rate, 44100u);
  (void)id;
}

// --- streaming -----------------------------------------------------------------------------

TEST_F(CaptureTest, ChunksReachTheConsumerUntilTheStopInEveryFormat) {
  for (auto fmt : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
    SCOPED_TRACE(platform::sample_format_name(fmt));
    hw = std::make_shared<SimAudioDevices>(clock);
    rx = std::make_shared<ChunkChannel>();
    usb_mic(SimSignal::sine(440, 0.25f), 1, 16000, fmt);
    auto cap = make_capture("USB Mic");
    cap->adaptive_gain = false;
    ASSERT_TRUE(cap->start_capture(rx));
    EXPECT_TRUE(cap->is_capturing());
    clock.advance(160ms);  // 256-frame buffers at 16 kHz: 16 ms each
    auto chunks = drain();
    ASSERT_EQ(chunks.size(), 10u);
    EXPECT_EQ(chunks[0].size(), 256u);
    EXPECT_NEAR(capture::chunk_peak(chunks[3]), 0.25f, 0.01f);
    cap->stop_capture();
    clock.advance(160ms);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(hw->open_streams(), 0u);  // a USB stream is released, not parked
  }
}

TEST_F(CaptureTest, A48kOnlyDeviceIsResampledToTheTargetRate) {
  auto id = usb_mic(SimSignal::sine(200, 0.2f), 2, 48000);
  auto cap = make_capture("USB Mic");
  ASSERT_TRUE(cap->start_capture(rx));
  EXPECT_EQ(hw->built_configs(id).at(0), (platform::StreamConfig{2, 48000, 256}));
  clock.advance(48ms);  // 256 frames at 48 kHz: 5.33 ms
  auto chunks = drain();
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks[0].size(), 85u);  // 256 * 16000 / 48000, truncated
}

TEST_F(CaptureTest, OppositePhaseStereoKeepsTheStrongestChannelInsteadOfCancelling) {
  usb_mic(SimSignal::sine(300, 0.3f).with_channel_gains({1.0f, -1.0f}), 2);
  auto cap = make_capture("USB Mic");
  cap->adaptive_gain = false;
  ASSERT_TRUE(cap->start_capture(rx));
  clock.advance(32ms);
  auto chunks = drain();
  ASSERT_FALSE(chunks.empty());
  EXPECT_NEAR(capture::chunk_peak(chunks.back()), 0.3f, 0.01f);
}

TEST_F(CaptureTest, BuiltInFixedGainIsAppliedUnclampedAndItsStreamIsParkedWarm) {
  hw->add_device({.name = "MacBook Pro Microphone",
                  .default_config = {BufferFrameRange{64, 4096}, 16000, 1, SampleFormat::F32},
                  .supported = std::vector<SupportedInputConfigRange>{{BufferFrameRange{64, 4096}, 16000,
                                                                       16000, 1, SampleFormat::F32}},
                  .signal = SimSignal::sine(440, 0.1f)});
  auto cap = make_capture("MacBook Pro Microphone");
  auto plan = capture::resolve_dictation_capture_plan("push-to-talk", true).value();
  cap->apply_dictation_plan(plan, clock.now());
  ASSERT_TRUE(cap->start_capture(rx));
  clock.advance(32ms);
  auto chunks = drain();
  ASSERT_FALSE(chunks.empty());
  // The fixed gain of 30 is kept as it is: 0.1 * 30 = 3.0, not limited at this stage.
  EXPECT_NEAR(capture::chunk_peak(chunks.back()), 3.0f, 0.1f);
  cap->stop_capture();
  EXPECT_TRUE(warm_standby_holds_stream());
  EXPECT_EQ(hw->open_streams(), 1u);
  EXPECT_EQ(hw->playing_streams(), 0u);
  // The next start releases the parked stream before building its own.
  auto rx2 = std::make_shared<ChunkChannel>();
  ASSERT_TRUE(cap->start_capture(rx2));
  EXPECT_FALSE(warm_standby_holds_stream());
  EXPECT_EQ(hw->open_streams(), 1u);
}

TEST_F(CaptureTest, AStartWhileCapturingRefusesAnotherConsumerButKeepsTheSameOne) {
  usb_mic(SimSignal::sine(440, 0.1f));
  auto cap = make_capture("USB Mic");
  ASSERT_TRUE(cap->start_capture(rx));
  EXPECT_TRUE(cap->start_capture(rx));
  auto other = std::make_shared<ChunkChannel>();
  EXPECT_EQ(cap->start_capture(other).error(),
            (CaptureError{CaptureErrorKind::Busy, "Audio capture already in progress"}));
  clock.advance(32ms);
  EXPECT_FALSE(drain().empty());
  EXPECT_EQ(other->size(), 0u);
}

TEST_F(CaptureTest, FailedAttemptsReportTheLastErrorAndLeaveNothingRunning) {
  auto id = hw->add_device({.name = "Odd",
                            .transport = tc::kUsb,
                            .default_config = {std::nullopt, 48000, 1, SampleFormat::I32},
                            .supported = std::vector<SupportedInputConfigRange>{}});
  auto cap = make_capture("Odd");
  EXPECT_EQ(cap->start_capture(rx).error().message, "Unsupported sample format");
  EXPECT_FALSE(cap->is_capturing());
  EXPECT_EQ(hw->streams_built(id), 0u);

  usb_mic(SimSignal::silence(), 1, 48000);
  auto cap2 = make_capture("USB Mic");
  hw->fail_next_build("build failed");
  // Both candidates (16 kHz, then 48 kHz) resolve to the same 48 kHz configuration: one attempt.
  EXPECT_EQ(cap2->start_capture(rx).error(), (CaptureError{CaptureErrorKind::Device, "build failed"}));
  EXPECT_FALSE(cap2->is_capturing());
  EXPECT_FALSE(cap2->has_stream());
  hw->fail_next_play("play failed");
  EXPECT_EQ(cap2->start_capture(rx).error().message, "play failed");
  EXPECT_EQ(hw->open_streams(), 0u);
}

TEST_F(CaptureTest, StartupCancelIsHonouredOnlyWhenAsked) {
  usb_mic(SimSignal::silence());
  auto cap = make_capture("USB Mic");
  auto flag = std::make_shared<std::atomic<bool>>(true);
  cap->set_startup_cancel_flag(flag);
  cap->external_startup_cancel = true;
  EXPECT_EQ(cap->start_capture_inner(rx, true).error(),
            (CaptureError{CaptureErrorKind::Cancelled, "Microphone startup cancelled"}));
  EXPECT_EQ(hw->open_streams(), 0u);
  cap->stop_capture();
  EXPECT_TRUE(flag->load());            // the caller's flag is left alone
  ASSERT_TRUE(cap->start_capture(rx));  // without the checks the flag is cleared
  EXPECT_FALSE(flag->load());
}

TEST_F(CaptureTest, ACancelRaisedWhileBuildingDropsEveryAttemptsStream) {
  auto id = usb_mic(SimSignal::silence(), 1, 48000);
  hw->set_supported_configs(id, std::vector<SupportedInputConfigRange>{
                                    {BufferFrameRange{64, 4096}, 16000, 16000, 1, SampleFormat::F32},
                                    {BufferFrameRange{64, 4096}, 48000, 48000, 1, SampleFormat::F32}});
  auto cap = make_capture("USB Mic");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  cap->set_startup_cancel_flag(flag);
  cap->external_startup_cancel = true;
  hw->on_build([flag] { flag->store(true); });
  EXPECT_EQ(cap->start_capture_inner(rx, true).error(),
            (CaptureError{CaptureErrorKind::Cancelled, "Microphone startup cancelled"}));
  EXPECT_EQ(hw->streams_built(id), 2u);  // both candidates (16 kHz, 48 kHz) were tried
  EXPECT_EQ(hw->open_streams(), 0u);
  EXPECT_FALSE(cap->is_capturing());
}

TEST_F(CaptureTest, DeviceVanishingMidStreamIsRecordedAndNothingMoreArrives) {
  auto id = usb_mic(SimSignal::sine(440, 0.1f));
  auto cap = make_capture("USB Mic");
  auto telemetry = std::make_shared<capture::AudioCaptureHandoffTelemetry>();
  cap->set_handoff_telemetry(telemetry);
  hw->vanish_after(id, 3);
  ASSERT_TRUE(cap->start_capture(rx));
  clock.advance(200ms);
  EXPECT_EQ(drain().size(), 3u);
  EXPECT_EQ(telemetry->snapshot().continuity_break, capture::CaptureContinuityBreak::SourceError);
  cap->stop_capture();
  // The consumer's wait on the fence ends at once: no callback is inside.
  EXPECT_TRUE(telemetry->stop_fence()->wait_until(clock, clock.now()));
}

TEST_F(CaptureTest, AStreamErrorKeepsTheFirstBreakAndTheStreamRunning) {
  auto id = usb_mic(SimSignal::sine(440, 0.1f));
  auto cap = make_capture("USB Mic");
  auto telemetry = std::make_shared<capture::AudioCaptureHandoffTelemetry>();
  telemetry->note_continuity_break(capture::CaptureContinuityBreak::SourcePanic);
  cap->set_handoff_telemetry(telemetry);
  hw->script_stream_error(id, 2, "overload", false);
  ASSERT_TRUE(cap->start_capture(rx));
  clock.advance(160ms);
  EXPECT_GE(drain().size(), 8u);
  EXPECT_EQ(telemetry->snapshot().continuity_break, capture::CaptureContinuityBreak::SourcePanic);
}

TEST_F(CaptureTest, SilentAndWavRecordingsArriveIntact) {
  // A silent microphone still delivers (silent) chunks: an empty recording is the consumer's call.
  usb_mic(SimSignal::silence());
  auto cap = make_capture("USB Mic");
  ASSERT_TRUE(cap->start_capture(rx));
  clock.advance(64ms);
  auto chunks = drain();
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(capture::chunk_peak(chunks[0]), 0.0f);
  cap->stop_capture();

  // A 16-bit WAV file comes through sample for sample.
  std::vector<std::int16_t> pcm(1024);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = std::int16_t((i % 64) * 100);
  std::string path = ::testing::TempDir() + "/capture_test.wav";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    auto u32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + 2048);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(2048);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
  }
  auto wav = SimSignal::wav_file(path);
  ASSERT_TRUE(wav) << wav.error().message;
  hw->add_device({.name = "Wav Mic",
                  .transport = tc::kUsb,
                  .default_config = {BufferFrameRange{64, 4096}, 16000, 1, SampleFormat::F32},
                  .supported = std::vector<SupportedInputConfigRange>{{BufferFrameRange{64, 4096}, 16000,
                                                                       16000, 1, SampleFormat::F32}},
                  .signal = *wav});
  auto wav_cap = make_capture("Wav Mic");
  wav_cap->adaptive_gain = false;
  auto rx2 = std::make_shared<ChunkChannel>();
  ASSERT_TRUE(wav_cap->start_capture(rx2));
  clock.advance(64ms);
  std::vector<float> got;
  while (auto c = rx2->try_recv()) got.insert(got.end(), c->begin(), c->end());
  ASSERT_GE(got.size(), 1024u);
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_FLOAT_EQ(got[i], pcm[i] / 32768.0f) << i;
}

TEST_F(CaptureTest, LevelEventsAreThrottledAndTheFirstBufferIsAnnouncedOnce) {
  usb_mic(SimSignal::sine(1000, 0.2f), 1, 16000);
  auto emitter = std::make_shared<RecordingEmitter>();
  auto cap = make_capture("USB Mic");
  cap->set_app_handle(emitter);
  ASSERT_TRUE(cap->start_capture(rx));
  clock.advance(160ms);  // 10 buffers 16 ms apart: each one passes the 16 ms throttle
  EXPECT_EQ(emitter->count("recording-capture-live"), 1u);
  EXPECT_EQ(emitter->count("recording-audio-level"), 10u);
  cap->enable_level_emission(false);
  clock.advance(160ms);
  EXPECT_EQ(emitter->count("recording-audio-level"), 10u);
  EXPECT_EQ(emitter->count("recording-capture-live"), 1u);
}

TEST_F(CaptureTest, BuffersCloserThan16msShareOneLevelEvent) {
  usb_mic(SimSignal::sine(1000, 0.2f), 1, 48000);  // 256 frames at 48 kHz: one buffer per 5.33 ms
  auto emitter = std::make_shared<RecordingEmitter>();
  auto cap = make_capture("USB Mic");
  cap->set_app_handle(emitter);
  ASSERT_TRUE(cap->start_capture(rx));
  clock.advance(std::chrono::microseconds(53'400));  // 10 buffers
  EXPECT_EQ(drain().size(), 10u);
  // Whole elapsed milliseconds since the last event must reach 16: buffers 4 (21.3 ms) and 7
  // (37.3 ms) emit; buffer 10 comes 15.99 ms after buffer 7 and does not.
  EXPECT_EQ(emitter->count("recording-audio-level"), 2u);
}

TEST_F(CaptureTest, AFailureInsideTheCallbackStopsTheCaptureAndIsRecorded) {
  usb_mic(SimSignal::sine(1000, 0.2f));
  auto emitter = std::make_shared<RecordingEmitter>();
  emitter->throw_on_level = true;
  auto cap = make_capture("USB Mic");
  cap->set_app_handle(emitter);
  auto telemetry = std::make_shared<capture::AudioCaptureHandoffTelemetry>();
  cap->set_handoff_telemetry(telemetry);
  ASSERT_TRUE(cap->start_capture(rx));
  clock.advance(160ms);
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(cap->is_capturing());
  auto s = telemetry->snapshot();
  EXPECT_EQ(s.continuity_break, capture::CaptureContinuityBreak::SourcePanic);
  EXPECT_EQ(s.callback_chunks_sent, 0u);
  EXPECT_EQ(telemetry->stop_fence()->active(), 0u);  // the guard was released on the failure path
}

TEST_F(CaptureTest, AClosedConsumerCountsDroppedChunks) {
  usb_mic(SimSignal::sine(440, 0.1f));
  auto cap = make_capture("USB Mic");
  auto telemetry = std::make_shared<capture::AudioCaptureHandoffTelemetry>();
  cap->set_handoff_telemetry(telemetry);
  ASSERT_TRUE(cap->start_capture(rx));
  rx->close();
  clock.advance(48ms);
  auto s = telemetry->snapshot();
  EXPECT_EQ(s.callback_chunks_sent, 3u);
  EXPECT_EQ(s.callback_chunks_closed, 3u);
  EXPECT_EQ(s.callback_chunks_dropped, 3u);
  EXPECT_EQ(s.callback_samples_dropped, 3u * 256u);
  EXPECT_EQ(s.pending_chunks, 0u);
  EXPECT_EQ(s.max_pending_chunks, 1u);
}

}  // namespace
}  // namespace tivro::audio
