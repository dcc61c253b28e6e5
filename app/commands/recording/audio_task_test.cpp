#include "app/commands/recording/audio_task.h"

#include <gtest/gtest.h>

#include <future>

#include "app/state/app_state.h"
#include "tests/support/recording_doubles.h"

namespace tivro::commands::recording {
namespace {
using namespace std::chrono_literals;

std::vector<float> speech(std::size_t n = 1600) {
  return std::vector<float>(n, 0.2f);
}
std::vector<float> silence(std::size_t n = 1600) {
  return std::vector<float>(n, 0.0001f);
}

// One recording audio task on the simulated clock. Time moves only when a test advances it, and only
// once the task is parked: either before its first wait (nothing was registered before), or after the
// feed sink (called on the task's own thread, outside any wait) has said it handled a chunk.
class AudioTaskTest : public ::testing::Test {
 protected:
  testing::RecordingHarness h;
  AppState& s = *h.state;
  core::Runtime runtime{*h.clock};
  audio::capture::ChunkSender mic = std::make_shared<audio::capture::ChunkChannel>();
  std::stop_source cancel;
  std::optional<StartCompletion> start{std::in_place};
  std::shared_ptr<audio::capture::AudioCaptureHandoffTelemetry> telemetry =
      std::make_shared<audio::capture::AudioCaptureHandoffTelemetry>();
  std::shared_ptr<AudioTaskCounters> counters = std::make_shared<AudioTaskCounters>();
  std::uint64_t session = s.begin_recording_session();

  // Called for each fed chunk: the nth fed chunk runs `at_fed[n]` and fulfils `fed[n]`.
  std::mutex m;
  std::vector<std::function<void()>> at_fed;
  std::vector<std::promise<void>> fed = std::vector<std::promise<void>>(8);
  std::size_t fed_count = 0;
  std::optional<core::Task<RecordingAudioTaskSummary>> task;

  void spawn() {
    RecordingAudioTaskInputs in;
    in.state = h.state;
    in.session_id = session;
    in.microphone = mic;
    if (start) in.start_completion = start->token();
    in.cancel = cancel.get_token();
    in.counters = counters;
    in.telemetry = telemetry;
    in.recording_started_at = h.clock->now();
    in.sink = [this](std::uint64_t, std::span<const float>) {
      std::lock_guard l(m);
      auto n = fed_count++;
      if (n < at_fed.size() && at_fed[n]) at_fed[n]();
      if (n < fed.size()) fed[n].set_value();
    };
    task.emplace(spawn_recording_audio_task(runtime, std::move(in)));
  }

  // Waits (in real time, bounded) until the nth fed chunk was handled and the task is parked again.
  void handled(std::size_t n) {
    ASSERT_EQ(fed[n].get_future().wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(h.clock->wait_for_waiters(1));
  }

  bool finished() const { return task->ready(); }

  RecordingAudioTaskSummary summary() {
    auto r = task->wait_for(core::system_clock(), 5s);
    EXPECT_TRUE(r.has_value()) << "the task did not end";
    return r.value_or(RecordingAudioTaskSummary{});
  }

  ~AudioTaskTest() override {
    cancel.request_stop();
    mic->close();
    if (task) (void)task->wait_for(core::system_clock(), 5s);
  }
};

// The drain lasts 60 ms after the stop, or 180 ms when speech came at most 700 ms before it.
TEST_F(AudioTaskTest, DrainGraceFollowsTheLastSpeechBeforeTheStop) {
  struct Case {
    std::optional<std::chrono::milliseconds> speech_before_stop;
    std::int64_t grace_ms;
  };
  const Case cases[] = {{std::nullopt, 60}, {500ms, 180}, {700ms, 180}, {701ms, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speech_before_stop ? c.speech_before_stop->count() : -1);
    counters = std::make_shared<AudioTaskCounters>();
    cancel = std::stop_source{};
    mic = std::make_shared<audio::capture::ChunkChannel>();
    start.emplace();
    fed = std::vector<std::promise<void>>(8);
    fed_count = 0;
    at_fed = {nullptr, [&] { cancel.request_stop(); }};

    spawn();
    mic->send(c.speech_before_stop ? speech() : silence());
    handled(0);
    h.clock->advance(c.speech_before_stop.value_or(0ms));
    mic->send(silence());  // the stop comes while this chunk is handled
    handled(1);
    h.clock->advance(std::chrono::milliseconds(c.grace_ms - 1));
    EXPECT_FALSE(finished());
    h.clock->advance(1ms);
    auto sum = summary();
    EXPECT_EQ(sum.post_stop_initial_grace_ms, c.grace_ms);
    EXPECT_EQ(sum.post_stop_final_grace_ms, c.grace_ms);
    EXPECT_TRUE(sum.drain_deadline_reached);
    EXPECT_FALSE(sum.capture_quiesced_drain);
    EXPECT_EQ(sum.last_speech_before_stop_ms, c.speech_before_stop
                                                  ? std::optional<std::int64_t>(c.speech_before_stop->count())
                                                  : std::nullopt);
    EXPECT_EQ(sum.mic_chunks_received, 2u);
    task.reset();
  }
}

// The stop is seen before a chunk that is already queued: that chunk belongs to the drain, reaches only
// the recording buffer, and as speech pushes the end to 180 ms after it.
TEST_F(AudioTaskTest, SpeechDuringTheDrainExtendsItAndReachesOnlyTheBuffer) {
  cancel.request_stop();
  mic->send(speech(800));
  spawn();
  ASSERT_TRUE(h.clock->wait_for_waiters(1));
  h.clock->advance(179ms);
  EXPECT_FALSE(finished());
  h.clock->advance(1ms);
  auto sum = summary();
  EXPECT_EQ(sum.post_stop_initial_grace_ms, 60);
  EXPECT_EQ(sum.post_stop_final_grace_ms, 180);
  EXPECT_EQ(sum.post_stop_grace_extensions, 1u);
  EXPECT_EQ(sum.post_stop_speech_chunks_received, 1u);
  EXPECT_EQ(sum.post_stop_first_chunk_ms, 0);
  EXPECT_EQ(s.capture.recording_samples.lock()->size(), 800u);
  EXPECT_EQ(fed_count, 0u) << "nothing is fed to the decoders or the upload after the stop";
}

// Once the start has returned and the capture has quiesced, the drain ends as soon as the queued chunks
// are handled, without waiting for its deadline. Before the start returns the fence is not trusted.
TEST_F(AudioTaskTest, QuiescedCaptureEndsTheDrainOnceTheStartHasReturned) {
  struct Case {
    const char* name;
    bool start_returned_first;
  };
  for (const auto& c : {Case{"fence first, then the start returns", false},
                        Case{"the start returned, then the fence", true}}) {
    SCOPED_TRACE(c.name);
    counters = std::make_shared<AudioTaskCounters>();
    cancel = std::stop_source{};
    mic = std::make_shared<audio::capture::ChunkChannel>();
    telemetry = std::make_shared<audio::capture::AudioCaptureHandoffTelemetry>();
    start.emplace();
    s.capture.recording_samples.set({});

    for (int i = 0; i < 3; ++i) mic->send(silence(400));
    cancel.request_stop();
    if (c.start_returned_first)
      start.reset();
    else
      telemetry->stop_fence()->close();
    spawn();
    ASSERT_TRUE(h.clock->wait_for_waiters(1)) << "parked on the drain deadline";
    EXPECT_FALSE(finished());
    if (c.start_returned_first)
      telemetry->stop_fence()->close();
    else
      start.reset();
    auto sum = summary();  // the clock never moved
    EXPECT_TRUE(sum.capture_quiesced_drain);
    EXPECT_FALSE(sum.drain_deadline_reached);
    EXPECT_EQ(sum.post_stop_chunks_received, 3u);
    EXPECT_EQ(s.capture.recording_samples.lock()->size(), 1200u)
        << "every queued chunk still reached the buffer";
    EXPECT_FALSE(mic->send(silence())) << "the microphone's channel is closed";
    task.reset();
  }
}

TEST_F(AudioTaskTest, EachChunkDrivesTheLevelNotchAndPreviewActivity) {
  spawn();
  mic->send(speech());
  handled(0);
  const float level = *s.capture.recording_audio_level.lock();
  EXPECT_GT(level, 0.0f);
  EXPECT_EQ(s.asr.preview_activity.lock()->level, level);
  auto levels = h.presenters->levels();
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0], level);

  cancel.request_stop();
  start.reset();
  telemetry->stop_fence()->close();
  auto sum = summary();
  EXPECT_TRUE(sum.stop_requested);
  EXPECT_EQ(h.presenters->levels().back(), 0.0f) << "the end of the task resets the notch";
  EXPECT_EQ(*s.capture.recording_audio_level.lock(), 0.0f);
  EXPECT_EQ(counters->mic_only_chunks_emitted.load(), 1u);

  asr::PreviewActivityState activity;
  const auto now = h.clock->now();
  update_preview_activity_level(activity, 0.1f, kPreviewActivityThreshold, now);
  EXPECT_FALSE(activity.last_active.has_value());
  update_preview_activity_level(activity, 0.18f, kPreviewActivityThreshold, now);
  EXPECT_EQ(activity.last_active, now);
  EXPECT_EQ(activity.level, 0.18f);
}

// The stop reads the capture's hand-off record through the state, where the start keeps it.
TEST(CaptureHandoffSnapshotTest, StopSeesTheRecordTheStartKept) {
  testing::RecordingHarness h;
  EXPECT_EQ(recording_capture_handoff_snapshot(h.state->capture), std::nullopt);
  auto telemetry = std::make_shared<audio::capture::AudioCaptureHandoffTelemetry>();
  telemetry->note_send_attempt(480);
  telemetry->note_send_attempt(480);
  telemetry->note_received(480);
  telemetry->note_buffered(480);
  telemetry->note_continuity_break(audio::capture::CaptureContinuityBreak::NativeRestartGap);
  h.state->capture.capture_handoff_telemetry.set(telemetry);
  auto snap = recording_capture_handoff_snapshot(h.state->capture);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->callback_samples_sent, 960u);
  EXPECT_EQ(snap->task_samples_received, 480u);
  EXPECT_EQ(snap->task_samples_buffered, 480u);
  EXPECT_EQ(snap->pending_samples, 480u);
  EXPECT_EQ(snap->terminal_reason, CaptureTerminalReason::NativeRestartGap);
}

}  // namespace
}  // namespace tivro::commands::recording
