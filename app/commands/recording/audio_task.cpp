#include "app/commands/recording/audio_task.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/asr/streaming.h"
#include "app/commands/recording/decoder_feed.h"
#include "app/commands/recording/recording_state.h"
#include "app/state/app_state.h"
#include "core/log.h"

namespace tivro::commands::recording {
namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::audio_task");

constexpr float kSpeechRms = 0.0012f;
constexpr float kSpeechPeak = 0.01f;

bool log_this_chunk(std::uint64_t n) {
  return n < 4 || n % 100 == 0;
}

void emit_level(const std::optional<platform::AppHandle>& app, float level) {
  if (!app) return;
  if (auto r = app->emit("recording-audio-level", core::Json(level)); !r)
    logger()->trace("Failed to emit recording audio level: {}", r.error().message);
  update_notch_audio_level(*app, level);
}

// The level of one chunk: the slot the pages read, the event, the notch and the preview activity.
// A poisoned slot skips only its own write.
void publish_level(AppState& state, float level) {
  if (auto slot = state.capture.recording_audio_level.lock(); !slot.poisoned()) *slot = level;
  emit_level(state.resolve_app_handle(), level);
  if (auto activity = state.asr.preview_activity.lock(); !activity.poisoned())
    update_preview_activity_level(*activity, level, kPreviewActivityThreshold, state.clock().now());
}

}  // namespace

void saturating_add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  auto cur = counter.load();
  std::uint64_t next;
  do {
    next = amount > std::numeric_limits<std::uint64_t>::max() - cur
               ? std::numeric_limits<std::uint64_t>::max()
               : cur + amount;
  } while (!counter.compare_exchange_weak(cur, next));
}

void update_preview_activity_level(asr::PreviewActivityState& activity, float level, float threshold,
                                   core::Clock::time_point now) {
  activity.level = level;
  if (level >= threshold) activity.last_active = now;
}

float compute_rms_level(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

float compute_peak_level(std::span<const float> samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

bool chunk_carries_speech(std::span<const float> samples) {
  return compute_rms_level(samples) >= kSpeechRms || compute_peak_level(samples) >= kSpeechPeak;
}

std::optional<std::size_t> first_speech_sample_index(std::span<const float> samples,
                                                     std::uint32_t sample_rate) {
  const std::size_t window = std::max<std::size_t>(sample_rate / 100, 1);
  for (std::size_t start = 0; start < samples.size(); start += window) {
    auto w = samples.subspan(start, std::min(window, samples.size() - start));
    if (compute_rms_level(w) >= 0.002f || compute_peak_level(w) >= 0.015f) return start;
  }
  return std::nullopt;
}

void trim_chime_buffer_for_speech(std::vector<float>& buffer, std::size_t speech_index, std::size_t lead) {
  if (speech_index <= lead || buffer.empty()) return;
  auto cut = std::min(buffer.size(), speech_index - lead);
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(cut));
}

namespace {

void feed_recording_audio_chunk(AudioChunkContext& ctx, std::span<const float> chunk, bool draining) {
  {
    auto buffer = ctx.state.capture.recording_samples.lock();
    if (!buffer.poisoned()) {
      buffer->insert(buffer->end(), chunk.begin(), chunk.end());
      if (ctx.telemetry) ctx.telemetry->note_buffered(chunk.size());
      saturating_add(ctx.counters.chunks_buffered, 1);
      saturating_add(ctx.counters.samples_buffered, chunk.size());
    }
  }
  if (!draining && ctx.sink) ctx.sink(ctx.session_id, chunk);
}

void start_cue_step(AudioChunkContext& ctx, StartCueGuard& guard, std::span<const float> chunk) {
  const auto base = guard.buffer.size();
  guard.buffer.insert(guard.buffer.end(), chunk.begin(), chunk.end());
  if (!guard.first_speech) {
    auto i = first_speech_sample_index(chunk, guard.sample_rate);
    if (!i) {
      if (ctx.state.clock().now() >= guard.deadline) {
        guard.buffer.clear();
        guard.active = false;
      }
      return;
    }
    guard.first_speech = base + *i;
  }
  trim_chime_buffer_for_speech(guard.buffer, *guard.first_speech, std::size_t{guard.sample_rate} * 90 / 1000);
  feed_recording_audio_chunk(ctx, guard.buffer, false);
  guard.buffer.clear();
  guard.active = false;
}

}  // namespace

bool handle_recording_audio_chunk(AudioChunkContext& ctx, std::vector<float> chunk, bool draining) {
  auto& state = ctx.state;
  auto& counters = ctx.counters;
  const auto session_id = ctx.session_id;
  // Only a newer session stops the flow: a session that merely ended still drains into the buffer.
  if (session_id == 0 || session_id != state.session.recording_session_counter->load() || chunk.empty()) {
    saturating_add(counters.chunks_dropped_stale, 1);
    return false;
  }
  const float rms = compute_rms_level(chunk);
  const float peak = compute_peak_level(chunk);
  const bool speech = rms >= kSpeechRms || peak >= kSpeechPeak;
  const auto n = chunk.size();
  saturating_add(counters.mic_only_chunks_emitted, 1);
  saturating_add(counters.mic_only_samples_emitted, n);
  if (!draining && log_this_chunk(counters.mic_only_chunks_emitted.load()))
    logger()->debug(
        "Recording audio chunk ready for buffer/ASR session_id={} source_kind=mic-only chunk_samples={} "
        "rms={} "
        "peak={} system_buffer_samples=0",
        session_id, n, rms, peak);

  // The pause lock is held for the whole chunk so a pause takes effect between chunks.
  auto paused = state.capture.recording_paused.lock();
  if (*paused) {
    if (ctx.telemetry) ctx.telemetry->note_skipped_paused(n);
    saturating_add(counters.chunks_skipped_paused, 1);
    saturating_add(counters.samples_skipped_paused, n);
    if (!draining) {
      ctx.meter.reset();
      publish_level(state, 0.0f);
    }
    return speech;
  }
  if (!draining) publish_level(state, std::clamp(ctx.meter.update(chunk), 0.0f, 1.0f));
  auto* guard = ctx.start_cue;
  if (guard && guard->active) {
    if (!draining) {
      start_cue_step(ctx, *guard, chunk);
      return speech;
    }
    // A recording stopped while the cue was still masked keeps what was held back.
    if (!guard->buffer.empty()) feed_recording_audio_chunk(ctx, guard->buffer, true);
    guard->buffer.clear();
    guard->active = false;
  }
  feed_recording_audio_chunk(ctx, chunk, draining);
  return speech;
}

namespace {

// Wakes the task's one wait when any source it waits on becomes ready.
struct WakeWait {
  std::stop_source* wake;
  void operator()() const { wake->request_stop(); }
};

std::int64_t whole_ms(core::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

template <class T>
std::string shown(const std::optional<T>& v) {
  return v ? std::to_string(*v) : std::string("None");
}

class RecordingAudioTask {
 public:
  explicit RecordingAudioTask(RecordingAudioTaskInputs in)
      : in_(std::move(in)),
        state_(*in_.state),
        clock_(state_.clock()),
        log_(logger()),
        meter_(in_.sample_rate),
        primary_(state_.asr.asr_streaming_decoder, "primary", in_.sample_rate, true),
        preview_(state_.asr.preview_streaming_decoder, "preview", in_.sample_rate, false) {
    start_cue_.sample_rate = in_.sample_rate;
    if (in_.start_cue_deadline && clock_.now() < *in_.start_cue_deadline) {
      start_cue_.active = true;
      start_cue_.deadline = *in_.start_cue_deadline;
      start_cue_.buffer.reserve(std::size_t{in_.sample_rate} * 420 / 1000 + 1024);
    }
    if (in_.telemetry) fence_ = in_.telemetry->stop_fence();
    start_returned_ = !in_.start_completion.has_value();
  }

  RecordingAudioTaskSummary run() {
    feed_ = [this](std::uint64_t id, std::span<const float> samples) {
      if (in_.sink) in_.sink(id, samples);
      primary_.feed(samples, in_.switches.primary->load());
      preview_.feed(samples, in_.switches.preview->load());
    };
    AudioChunkContext ctx{state_, in_.session_id,      *in_.counters, meter_,
                          feed_,  in_.telemetry.get(), &start_cue_};
    ctx_ = &ctx;
    loop();
    finish();
    return sum_;
  }

 private:
  void loop() {
    auto& mic = *in_.microphone;
    while (true) {
      // The sources that are waited on in this pass report to one wake-up; registering them before the
      // checks below means none of them can become ready unseen.
      std::stop_source wake;
      const bool fence_waitable = draining_ && !sum_.capture_quiesced_drain && start_returned_ && fence_;
      std::optional<std::stop_callback<WakeWait>> on_cancel, on_start, on_fence;
      if (!draining_) on_cancel.emplace(in_.cancel, WakeWait{&wake});
      if (!start_returned_) on_start.emplace(*in_.start_completion, WakeWait{&wake});
      if (fence_waitable) on_fence.emplace(fence_->passed_token(), WakeWait{&wake});

      if (!draining_ && in_.cancel.stop_requested()) {
        enter_drain();
        continue;
      }
      if (!start_returned_ && in_.start_completion->stop_requested()) {
        start_returned_ = true;
        continue;
      }
      if (fence_waitable && fence_->passable()) {
        // Nothing more can come from the capture: what is queued is still handled, then the stream ends.
        mic.close();
        sum_.capture_quiesced_drain = true;
        continue;
      }
      auto ready = mic.recv_until(clock_, clock_.now());
      if (ready) {
        on_chunk(std::move(*ready));
        continue;
      }
      if (ready.error() == core::RecvError::Closed) return;
      if (deadline_ && clock_.now() >= *deadline_) {
        log_->debug(
            "Recording audio task completed cooperative shutdown drain grace_ms={} "
            "post_stop_chunks_received={} "
            "post_stop_speech_chunks_received={}",
            shown(sum_.post_stop_final_grace_ms), sum_.post_stop_chunks_received,
            sum_.post_stop_speech_chunks_received);
        sum_.drain_deadline_reached = true;
        return;
      }
      // Outside the drain there is no deadline: an hour of silence only renews the wait.
      auto next =
          mic.recv_until(clock_, deadline_.value_or(clock_.now() + std::chrono::hours(1)), wake.get_token());
      if (next) {
        on_chunk(std::move(*next));
      } else if (next.error() == core::RecvError::Closed) {
        return;
      }
    }
  }

  void enter_drain() {
    const auto now = clock_.now();
    draining_ = true;
    sum_.stop_requested = true;
    drain_started_ = now;
    if (last_speech_) sum_.last_speech_before_stop_ms = whole_ms(now - *last_speech_);
    const auto grace = recording_audio_stop_grace(now, last_speech_);
    if (in_.telemetry) {
      auto snap = in_.telemetry->snapshot();
      sum_.pending_mic_chunks_at_stop = snap.pending_chunks;
      sum_.pending_mic_samples_at_stop = snap.pending_samples;
    }
    sum_.post_stop_initial_grace_ms = grace.count();
    sum_.post_stop_final_grace_ms = grace.count();
    deadline_ = recording_audio_shutdown_deadline(true, deadline_, now, false, last_speech_);
    log_->debug(
        "Recording audio task entered cooperative shutdown drain grace_ms={} last_speech_before_stop_ms={}",
        grace.count(), shown(sum_.last_speech_before_stop_ms));
  }

  void on_chunk(std::vector<float> chunk) {
    const auto n = chunk.size();
    sum_.mic_chunks_received = sat(sum_.mic_chunks_received, 1);
    sum_.mic_samples_received = sat(sum_.mic_samples_received, n);
    if (in_.telemetry) in_.telemetry->note_received(n);
    if (log_this_chunk(sum_.mic_chunks_received))
      log_->debug(
          "Microphone chunk received session_id={} mic_chunks_received={} mic_chunk_samples={} mic_rms={} "
          "mic_peak={} system_buffer_samples=0",
          in_.session_id, sum_.mic_chunks_received, n, compute_rms_level(chunk), compute_peak_level(chunk));
    const bool speech = handle_recording_audio_chunk(*ctx_, std::move(chunk), draining_);
    const auto now = clock_.now();
    if (speech) last_speech_ = now;
    if (draining_) {
      const auto since = whole_ms(now - drain_started_);
      if (!sum_.post_stop_first_chunk_ms) sum_.post_stop_first_chunk_ms = since;
      sum_.post_stop_last_chunk_ms = since;
      sum_.post_stop_chunks_received = sat(sum_.post_stop_chunks_received, 1);
      sum_.post_stop_samples_received = sat(sum_.post_stop_samples_received, n);
      if (speech) {
        sum_.post_stop_speech_chunks_received = sat(sum_.post_stop_speech_chunks_received, 1);
        sum_.post_stop_speech_samples_received = sat(sum_.post_stop_speech_samples_received, n);
        sum_.post_stop_grace_extensions = sat(sum_.post_stop_grace_extensions, 1);
      }
      sum_.post_stop_final_grace_ms = recording_audio_stop_grace(now, last_speech_).count();
    }
    deadline_ = recording_audio_shutdown_deadline(draining_, deadline_, now, speech, last_speech_);
  }

  void finish() {
    primary_.flush_at_shutdown("primary_shutdown");
    preview_.flush_at_shutdown("preview_shutdown");
    if (auto slot = state_.capture.recording_audio_level.lock(); !slot.poisoned()) *slot = 0.0f;
    emit_level(state_.resolve_app_handle(), 0.0f);
    log_->info(
        "Recording audio post-stop timing summary session_id={} pending_mic_chunks_at_stop={} "
        "pending_mic_samples_at_stop={} post_stop_first_chunk_ms={} post_stop_last_chunk_ms={}",
        in_.session_id, shown(sum_.pending_mic_chunks_at_stop), shown(sum_.pending_mic_samples_at_stop),
        shown(sum_.post_stop_first_chunk_ms), shown(sum_.post_stop_last_chunk_ms));
    const float wall = in_.recording_started_at
                           ? std::chrono::duration<float>(clock_.now() - *in_.recording_started_at).count()
                           : 0.0f;
    const auto& c = *in_.counters;
    const auto& pp = primary_.pending();
    const auto& vp = preview_.pending();
    log_->info(
        "Recording audio routing summary session_id={} wall_duration_s={} mic_chunks_received={} "
        "mic_samples_received={} system_chunks_received=0 system_samples_received=0 "
        "mic_only_chunks_emitted={} "
        "mic_only_samples_emitted={} mixed_chunks_emitted=0 mixed_samples_emitted=0 "
        "system_only_chunks_emitted=0 "
        "system_only_samples_emitted=0 remaining_system_buffer_samples=0 primary_feed_lock_busy_pre_ready={} "
        "primary_feed_lock_busy_post_ready={} primary_pending_samples_max={} "
        "primary_pending_overflow_samples={} "
        "primary_pending_flushes={} primary_pending_samples={} preview_feed_lock_busy_pre_ready={} "
        "preview_feed_lock_busy_post_ready={} preview_pending_samples_max={} "
        "preview_pending_overflow_samples={} "
        "preview_pending_flushes={} preview_pending_samples={} post_stop_chunks_received={} "
        "post_stop_samples_received={} post_stop_speech_chunks_received={} "
        "post_stop_speech_samples_received={} "
        "post_stop_grace_extensions={} post_stop_initial_grace_ms={} post_stop_final_grace_ms={} "
        "capture_quiesced_drain={} last_speech_before_stop_ms={} stop_requested={}",
        in_.session_id, wall, sum_.mic_chunks_received, sum_.mic_samples_received,
        c.mic_only_chunks_emitted.load(), c.mic_only_samples_emitted.load(), pp.busy_pre_ready(),
        pp.busy_post_ready(), pp.pending_peak(), pp.overflow(), pp.flushes(), pp.pending().size(),
        vp.busy_pre_ready(), vp.busy_post_ready(), vp.pending_peak(), vp.overflow(), vp.flushes(),
        vp.pending().size(), sum_.post_stop_chunks_received, sum_.post_stop_samples_received,
        sum_.post_stop_speech_chunks_received, sum_.post_stop_speech_samples_received,
        sum_.post_stop_grace_extensions, shown(sum_.post_stop_initial_grace_ms),
        shown(sum_.post_stop_final_grace_ms), sum_.capture_quiesced_drain,
        shown(sum_.last_speech_before_stop_ms), sum_.stop_requested);
  }

  static std::uint64_t sat(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
  }

  RecordingAudioTaskInputs in_;
  AppState& state_;
  core::Clock& clock_;
  std::shared_ptr<spdlog::logger> log_;
  audio::capture::VoiceVisualLevelMeter meter_;
  DecoderFeed<asr::AsrStreamingDecoder> primary_;
  DecoderFeed<asr::AsrStreamingDecoder> preview_;
  StartCueGuard start_cue_;
  AudioFeedSink feed_;
  AudioChunkContext* ctx_ = nullptr;
  std::shared_ptr<audio::capture::StopFence> fence_;
  bool start_returned_ = false;
  bool draining_ = false;
  core::Clock::time_point drain_started_{};
  std::optional<core::Clock::time_point> deadline_;
  std::optional<core::Clock::time_point> last_speech_;
  RecordingAudioTaskSummary sum_;
};

}  // namespace

core::Task<RecordingAudioTaskSummary> spawn_recording_audio_task(core::Runtime& runtime,
                                                                 RecordingAudioTaskInputs inputs) {
  return runtime.spawn(
      [inputs = std::move(inputs)]() mutable { return RecordingAudioTask(std::move(inputs)).run(); },
      "recording-audio");
}

std::optional<CaptureHandoffSnapshot> recording_capture_handoff_snapshot(const audio::CaptureCells& capture) {
  auto telemetry = clone_mutex_value(capture.capture_handoff_telemetry);
  if (!telemetry) return std::nullopt;
  const auto t = telemetry->snapshot();
  CaptureHandoffSnapshot s;
  s.callback_chunks_sent = t.callback_chunks_sent;
  s.callback_samples_sent = t.callback_samples_sent;
  s.callback_chunks_dropped = t.callback_chunks_dropped;
  s.callback_samples_dropped = t.callback_samples_dropped;
  s.callback_chunks_closed = t.callback_chunks_closed;
  s.callback_samples_closed = t.callback_samples_closed;
  s.task_chunks_received = t.task_chunks_received;
  s.task_samples_received = t.task_samples_received;
  s.task_chunks_buffered = t.task_chunks_buffered;
  s.task_samples_buffered = t.task_samples_buffered;
  s.task_chunks_skipped_paused = t.task_chunks_skipped_paused;
  s.task_samples_skipped_paused = t.task_samples_skipped_paused;
  s.pending_chunks = t.pending_chunks;
  s.pending_samples = t.pending_samples;
  s.max_pending_chunks = t.max_pending_chunks;
  s.max_pending_samples = t.max_pending_samples;
  s.backlog_abort_requested = t.backlog_abort_requested;
  s.backlog_abort_pending_samples = t.backlog_abort_pending_samples;
  s.backlog_abort_max_pending_samples = t.backlog_abort_max_pending_samples;
  s.backlog_abort_hard_limit_samples = t.backlog_abort_hard_limit_samples;
  if (t.continuity_break) {
    using B = audio::capture::CaptureContinuityBreak;
    switch (*t.continuity_break) {
      case B::SourceError:
        s.terminal_reason = CaptureTerminalReason::SourceError;
        break;
      case B::SourcePanic:
        s.terminal_reason = CaptureTerminalReason::SourcePanic;
        break;
      case B::NativeRestartFailed:
        s.terminal_reason = CaptureTerminalReason::NativeRestartFailed;
        break;
      case B::NativeRestartGap:
        s.terminal_reason = CaptureTerminalReason::NativeRestartGap;
        break;
      case B::DrainFailed:
        s.terminal_reason = CaptureTerminalReason::DrainFailed;
        break;
      case B::HandoffLoss:
        s.terminal_reason = CaptureTerminalReason::HandoffLoss;
        break;
    }
  }
  return s;
}

DrainOutcome drain_recording_audio_task(AppState& state, std::chrono::milliseconds limit) {
  std::optional<TaskHandle> handle;
  {
    auto slot = state.capture.recording_audio_task.lock();
    handle = std::exchange(*slot, std::nullopt);
    slot.clear_poison();
  }
  state.capture.recording_audio_task_cancel.set(std::nullopt);
  if (!handle || !handle->stop) return DrainOutcome::NotRunning;
  handle->stop->request_stop();
  if (!handle->wait_for) return DrainOutcome::Drained;
  if (handle->wait_for(state.clock(), limit)) return DrainOutcome::Drained;
  logger()->warn("Recording audio task did not drain within {} ms", limit.count());
  return DrainOutcome::TimedOut;
}

}  // namespace tivro::commands::recording
