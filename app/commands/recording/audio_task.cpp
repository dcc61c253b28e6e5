#include "app/commands/recording/audio_task.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app_state.h"
#include "app/asr/streaming.h"
#include "app/commands/recording/decoder_feed.h"
#include "core/log.h"

namespace tivro::commands::recording {
namespace {

auto logger() {
  return core::log::get("tivro::commands::recording::audio_task");
}

constexpr float kSpeechRms = 0.0012f;
constexpr float kSpeechPeak = 0.01f;

bool log_this_chunk(std::uint64_t n) {
  return n < 4 || n % 100 == 0;
}

void emit_level(AppState& state, float level) {
  if (auto app = state.resolve_app_handle()) {
    if (auto r = app->emit("recording-audio-level", core::Json(level)); !r)
      logger()->trace("Failed to emit recording audio level: {}", r.error());
  }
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
    auto buffer = ctx.state.recording_samples.lock();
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
  if (session_id == 0 || session_id != state.recording_session_counter->load() || chunk.empty()) {
    saturating_add(counters.chunks_dropped_stale, 1);
    return false;
  }
  const bool speech = chunk_carries_speech(chunk);
  const auto n = chunk.size();

  // The pause lock is held for the whole chunk so a pause takes effect between chunks.
  auto paused = state.recording_paused.lock();
  if (*paused) {
    if (ctx.telemetry) ctx.telemetry->note_skipped_paused(n);
    saturating_add(counters.chunks_skipped_paused, 1);
    saturating_add(counters.samples_skipped_paused, n);
    if (!draining) {
      ctx.meter.reset();
      state.recording_audio_level.set(0.0f);
      emit_level(state, 0.0f);
    }
    return speech;
  }
  if (!draining) {
    float level = std::clamp(ctx.meter.update(chunk), 0.0f, 1.0f);
    if (auto slot = state.recording_audio_level.lock(); !slot.poisoned()) *slot = level;
    emit_level(state, level);
  }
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

core::Task<void> spawn_recording_audio_task(
    core::Runtime& runtime, std::shared_ptr<AppState> state, std::uint64_t session_id,
    audio::capture::ChunkSender channel, std::stop_token stop, std::shared_ptr<AudioTaskCounters> counters,
    std::uint32_t sample_rate, AudioFeedSink sink,
    std::shared_ptr<audio::capture::AudioCaptureHandoffTelemetry> telemetry, DecoderFeedSwitches switches,
    std::optional<core::Clock::time_point> start_cue_deadline) {
  return runtime.spawn(
      [state, session_id, channel, stop, counters, sample_rate, sink = std::move(sink), telemetry, switches,
       start_cue_deadline]() mutable {
        StartCueGuard start_cue;
        start_cue.sample_rate = sample_rate;
        if (start_cue_deadline && state->clock().now() < *start_cue_deadline) {
          start_cue.active = true;
          start_cue.deadline = *start_cue_deadline;
          start_cue.buffer.reserve(std::size_t{sample_rate} * 420 / 1000 + 1024);
        }
        auto log = logger();
        audio::capture::VoiceVisualLevelMeter meter(sample_rate);
        DecoderFeed<asr::AsrStreamingDecoder> primary(state->asr_streaming_decoder, "primary", sample_rate,
                                                      true);
        DecoderFeed<asr::AsrStreamingDecoder> preview(state->preview_streaming_decoder, "preview",
                                                      sample_rate, false);
        AudioFeedSink feed = [&](std::uint64_t id, std::span<const float> samples) {
          if (sink) sink(id, samples);
          primary.feed(samples, switches.primary->load());
          preview.feed(samples, switches.preview->load());
        };
        AudioChunkContext ctx{*state, session_id, *counters, meter, feed, telemetry.get(), &start_cue};
        auto& clock = state->clock();
        bool draining = false;
        std::optional<core::Clock::time_point> deadline;
        std::optional<core::Clock::time_point> last_speech;
        std::uint64_t received = 0;
        std::uint64_t post_stop_chunks = 0;
        while (true) {
          if (!draining && stop.stop_requested()) {
            auto now = clock.now();
            draining = true;
            auto grace = recording_audio_stop_grace(now, last_speech);
            deadline = now + grace;
            log->debug("Recording audio task entered cooperative shutdown drain grace_ms={} session_id={}",
                       grace.count(), session_id);
          }
          auto next = draining ? channel->recv_until(clock, *deadline)
                               : channel->recv_for(clock, std::chrono::hours(1), stop);
          if (!next) {
            // Stopped: enter the drain. A quiet hour outside the drain only renews the wait.
            if (next.error() == core::RecvError::Stopped ||
                (!draining && next.error() == core::RecvError::TimedOut))
              continue;
            if (next.error() == core::RecvError::TimedOut)
              log->debug(
                  "Recording audio task completed cooperative shutdown drain post_stop_chunks_received={}",
                  post_stop_chunks);
            break;  // closed, or the drain deadline passed
          }
          ++received;
          if (telemetry) telemetry->note_received(next->size());
          if (log_this_chunk(received))
            log->debug("Microphone chunk received session_id={} mic_chunks_received={} mic_chunk_samples={}",
                       session_id, received, next->size());
          bool speech = handle_recording_audio_chunk(ctx, std::move(*next), draining);
          auto now = clock.now();
          if (speech) last_speech = now;
          if (draining) {
            ++post_stop_chunks;
            deadline = recording_audio_shutdown_deadline(true, deadline, now, speech, last_speech);
          }
        }
        primary.flush_at_shutdown("primary_shutdown");
        preview.flush_at_shutdown("preview_shutdown");
        if (auto slot = state->recording_audio_level.lock(); !slot.poisoned()) *slot = 0.0f;
        emit_level(*state, 0.0f);
        log->info(
            "Recording audio routing summary session_id={} mic_chunks_received={} chunks_buffered={} "
            "samples_buffered={} chunks_skipped_paused={} post_stop_chunks_received={} stop_requested={}",
            session_id, received, counters->chunks_buffered.load(), counters->samples_buffered.load(),
            counters->chunks_skipped_paused.load(), post_stop_chunks, draining);
      },
      "recording-audio");
}

DrainOutcome drain_recording_audio_task(AppState& state, std::chrono::milliseconds limit) {
  std::optional<TaskHandle> handle;
  {
    auto slot = state.recording_audio_task.lock();
    handle = std::exchange(*slot, std::nullopt);
    slot.clear_poison();
  }
  state.recording_audio_task_cancel.set(std::nullopt);
  if (!handle || !handle->stop) return DrainOutcome::NotRunning;
  handle->stop->request_stop();
  if (!handle->wait_for) return DrainOutcome::Drained;
  if (handle->wait_for(state.clock(), limit)) return DrainOutcome::Drained;
  logger()->warn("Recording audio task did not drain within {} ms", limit.count());
  return DrainOutcome::TimedOut;
}

}  // namespace tivro::commands::recording
