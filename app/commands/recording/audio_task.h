#pragma once
// The recording audio task: the only consumer of the capture's chunk channel. It hands each chunk to
// the recording path until the stop cancels it, then drains what the capture already sent so the last
// words reach the recording buffer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>

#include "app/audio/capture/callback.h"
#include "app/audio/capture/handoff_telemetry.h"
#include "app/audio/capture/level_meter.h"
#include "app/commands/recording/stop/capture_integrity.h"
#include "core/clock.h"
#include "core/runtime.h"

namespace tivro {
class AppState;
}  // namespace tivro
namespace tivro::asr {
struct PreviewActivityState;
}
namespace tivro::audio {
struct CaptureCells;
}

namespace tivro::commands::recording {

// Where fed audio goes besides the recording buffer (the cloud upload and the streaming decoders);
// called only while the recording runs, never while draining.
using AudioFeedSink = std::function<void(std::uint64_t session_id, std::span<const float> samples)>;

// A chunk carries speech when its root mean square reaches 0.0012 or its peak 0.01.
float compute_rms_level(std::span<const float> samples);
float compute_peak_level(std::span<const float> samples);
bool chunk_carries_speech(std::span<const float> samples);

struct AudioTaskCounters {
  std::atomic<std::uint64_t> chunks_buffered{0};
  std::atomic<std::uint64_t> samples_buffered{0};
  std::atomic<std::uint64_t> chunks_skipped_paused{0};
  std::atomic<std::uint64_t> samples_skipped_paused{0};
  std::atomic<std::uint64_t> chunks_dropped_stale{0};
  // Chunks that passed the session check (paused ones included).
  std::atomic<std::uint64_t> mic_only_chunks_emitted{0};
  std::atomic<std::uint64_t> mic_only_samples_emitted{0};
};

// Level at which the live preview counts as hearing something.
inline constexpr float kPreviewActivityThreshold = 0.18f;
// Stores the level and, at or above the threshold, the instant as the last active one.
void update_preview_activity_level(asr::PreviewActivityState& activity, float level, float threshold,
                                   core::Clock::time_point now);

// Adds without wrapping: a counter stays at its maximum.
void saturating_add(std::atomic<std::uint64_t>& counter, std::uint64_t amount);

// One chunk of the recording path (pause, session, level, buffer, feed). Returns whether it carries
// speech. While draining only the recording buffer receives audio.
// Masks the start cue: until the first speech window (or the deadline), audio is held back and only
// the part from shortly before the first speech is kept.
struct StartCueGuard {
  bool active = false;
  core::Clock::time_point deadline{};
  std::uint32_t sample_rate = 16000;
  std::vector<float> buffer;
  std::optional<std::size_t> first_speech;
};
inline constexpr std::chrono::milliseconds kStartCueMask{420};

// The start of the first 10 ms window that reaches root mean square 0.002 or peak 0.015.
std::optional<std::size_t> first_speech_sample_index(std::span<const float> samples,
                                                     std::uint32_t sample_rate);
// Removes what lies more than `lead` samples before the first speech.
void trim_chime_buffer_for_speech(std::vector<float>& buffer, std::size_t speech_index, std::size_t lead);

struct AudioChunkContext {
  AppState& state;
  std::uint64_t session_id;
  AudioTaskCounters& counters;
  audio::capture::VoiceVisualLevelMeter& meter;
  const AudioFeedSink& sink;
  // The capture's hand-off record, when the capture keeps one.
  audio::capture::AudioCaptureHandoffTelemetry* telemetry = nullptr;
  StartCueGuard* start_cue = nullptr;
};
bool handle_recording_audio_chunk(AudioChunkContext& ctx, std::vector<float> chunk, bool draining);

// Whether audio goes to the primary and the preview streaming decoder (set once each is ready).
struct DecoderFeedSwitches {
  std::shared_ptr<std::atomic<bool>> primary = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> preview = std::make_shared<std::atomic<bool>>(false);
};

// Held by the dictation start until it returns; the task learns from its end that no later step of
// the start can still hand the capture anything, so the capture's stop fence may end the drain.
class StartCompletion {
 public:
  StartCompletion() = default;
  StartCompletion(const StartCompletion&) = delete;
  StartCompletion& operator=(const StartCompletion&) = delete;
  ~StartCompletion() { complete(); }
  void complete() { source_.request_stop(); }
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
};

struct RecordingAudioTaskInputs {
  std::shared_ptr<AppState> state;
  std::uint64_t session_id = 0;
  // The capture's rate; every sample count of the task is at this rate.
  std::uint32_t sample_rate = 16000;
  audio::capture::ChunkSender microphone;
  // Stopped when the start has returned; none means it already has.
  std::optional<std::stop_token> start_completion;
  // Cancelled by the stop side; starts the drain.
  std::stop_token cancel;
  std::shared_ptr<AudioTaskCounters> counters = std::make_shared<AudioTaskCounters>();
  AudioFeedSink sink;
  // The capture's hand-off record; its stop fence tells when the capture has quiesced.
  std::shared_ptr<audio::capture::AudioCaptureHandoffTelemetry> telemetry;
  DecoderFeedSwitches switches;
  std::optional<core::Clock::time_point> start_cue_deadline;
  std::optional<core::Clock::time_point> recording_started_at;
};

// What one run of the task saw; returned so the stop side and tests can read the drain.
struct RecordingAudioTaskSummary {
  std::uint64_t mic_chunks_received = 0, mic_samples_received = 0;
  std::uint64_t post_stop_chunks_received = 0, post_stop_samples_received = 0;
  std::uint64_t post_stop_speech_chunks_received = 0, post_stop_speech_samples_received = 0;
  std::uint64_t post_stop_grace_extensions = 0;
  std::optional<std::int64_t> post_stop_initial_grace_ms, post_stop_final_grace_ms,
      last_speech_before_stop_ms;
  std::optional<std::uint64_t> pending_mic_chunks_at_stop, pending_mic_samples_at_stop;
  std::optional<std::int64_t> post_stop_first_chunk_ms, post_stop_last_chunk_ms;
  bool capture_quiesced_drain = false;
  bool stop_requested = false;
  bool drain_deadline_reached = false;
};

// Runs the task on `runtime`: one wait over (in this priority) the cancellation, the end of the start,
// the capture's stop fence (once draining and the start has returned), the next chunk and the drain
// deadline. The returned task completes after the drain.
core::Task<RecordingAudioTaskSummary> spawn_recording_audio_task(core::Runtime& runtime,
                                                                 RecordingAudioTaskInputs inputs);

// The hand-off record of the recording's capture (kept in the state by the start) as the stop reads
// it; none when the state holds none.
std::optional<CaptureHandoffSnapshot> recording_capture_handoff_snapshot(const audio::CaptureCells& capture);

inline constexpr std::chrono::milliseconds kAudioTaskDrainLimit{30'000};

// The stop side: cancels the registered task and waits for its drain (at most `limit`).
DrainOutcome drain_recording_audio_task(AppState& state,
                                        std::chrono::milliseconds limit = kAudioTaskDrainLimit);

}  // namespace tivro::commands::recording
