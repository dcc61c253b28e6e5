#include "app/audio/capture/callback.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/base/diagnostics_switches.h"
#include "core/log.h"

namespace tivro::audio::capture {

namespace {
TIVRO_DEFINE_LOGGER("tivro::audio::capture");

void saturating_inc(std::uint64_t& v) {
  if (v < std::numeric_limits<std::uint64_t>::max()) ++v;
}

std::int64_t whole_ms(core::Clock::duration d) {
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

inline float to_float(float x) {
  return x;
}
inline float to_float(std::int16_t x) {
  return float(x) / 32768.0f;
}
inline float to_float(std::uint16_t x) {
  return (float(x) - 32768.0f) / 32768.0f;
}

template <class T>
Chunk downmix_typed(std::span<const T> buf, std::uint16_t channels, DownmixMode mode) {
  if (channels <= 1) {
    Chunk out(buf.size());
    for (std::size_t i = 0; i < buf.size(); ++i) out[i] = to_float(buf[i]);
    return out;
  }
  const std::size_t frames = buf.size() / channels;
  std::vector<double> energy(channels, 0.0);
  Chunk average;
  average.reserve(frames);
  double mix_energy = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::uint16_t c = 0; c < channels; ++c) {
      float x = to_float(buf[f * channels + c]);
      energy[c] += double(x) * double(x);
      sum += x;
    }
    float avg = sum / float(channels);
    average.push_back(avg);
    mix_energy += double(avg) * double(avg);
  }
  std::uint16_t strongest = 0;
  for (std::uint16_t c = 1; c < channels; ++c)
    if (!(energy[c] < energy[strongest])) strongest = c;  // a tie (or NaN) lets the later channel win
  auto strongest_chunk = [&] {
    Chunk out(frames);
    for (std::size_t f = 0; f < frames; ++f) out[f] = to_float(buf[f * channels + strongest]);
    return out;
  };
  if (mode == DownmixMode::StrongestChannel) return strongest_chunk();
  const double n = double(std::max<std::size_t>(frames, 1));
  const double e_strong = energy[strongest] / n;
  const double e_mix = mix_energy / n;
  if (e_strong > 0 && std::sqrt(e_strong) * 0.55 > std::sqrt(e_mix)) return strongest_chunk();
  return average;
}

struct RawGainLogRule {
  static bool allows(std::uint64_t count, std::int64_t elapsed_ms) {
    if (elapsed_ms <= 500) return count < 7 || count % 10 == 0;
    return count % 50 == 0;
  }
};

void emit_level(CaptureCallbackContext& ctx, std::span<const float> chunk) {
  if (!ctx.level_emission_enabled->get()) return;
  const auto now = ctx.clock->now();
  std::int64_t elapsed;
  {
    std::lock_guard l(ctx.last_level_emission->mutex);
    elapsed = whole_ms(now - ctx.last_level_emission->value);
    if (elapsed >= 16) ctx.last_level_emission->value = now;
  }
  if (elapsed < 16) return;
  if (!ctx.app_handle) return;
  const float level = ctx.level_meter.update(chunk);
  if (auto r = ctx.app_handle->emit("recording-audio-level", nlohmann::json{{"level", level}}); !r)
    logger()->warn("Failed to emit audio level: {}", r.error());
}
}  // namespace

const char* downmix_mode_name(DownmixMode m) {
  return m == DownmixMode::StrongestChannel ? "StrongestChannel" : "AdaptiveAverage";
}

std::optional<AdaptiveGainOutcome> AdaptiveMicGain::process(std::span<float> chunk) {
  if (chunk.empty() || !enabled) return std::nullopt;
  const auto& c = config;
  AdaptiveGainOutcome o;
  o.input_rms = chunk_rms(chunk);
  o.input_peak = chunk_peak(chunk);
  float desired;
  if (o.input_rms < 0.0002f && o.input_peak < 0.0012f) {
    desired = c.min_gain < 1.0f ? current_gain : 1.0f + (current_gain - 1.0f) * (1.0f - c.release_rate);
  } else {
    float a = o.input_rms == 0.0f ? c.max_gain : c.target_rms / o.input_rms;
    float b = o.input_peak == 0.0f ? c.max_gain : c.target_peak / o.input_peak;
    desired = std::clamp(std::min(a, b), c.min_gain, c.max_gain);
  }
  desired = std::clamp(desired, c.min_gain, c.max_gain);
  const float factor = desired > current_gain ? c.attack_rate : c.release_rate;
  current_gain = current_gain + (desired - current_gain) * factor;
  const float applied = std::min(current_gain, desired);
  if (std::fabs(applied - 1.0f) < std::numeric_limits<float>::epsilon()) {
    o.output_rms = o.input_rms;
    o.output_peak = o.input_peak;
  } else {
    for (float& x : chunk) x = std::clamp(x * applied, -c.output_limit, c.output_limit);
    o.output_rms = chunk_rms(chunk);
    o.output_peak = chunk_peak(chunk);
  }
  o.applied_gain = applied;
  return o;
}

ChunkQuality ChunkQuality::of(std::span<const float> chunk) {
  ChunkQuality q;
  if (chunk.empty()) return q;
  double sum = 0;
  std::size_t active = 0, clipped = 0;
  for (float x : chunk) {
    sum += double(x) * double(x);
    float a = std::fabs(x);
    q.peak = std::max(q.peak, a);
    if (a >= 0.006f) ++active;
    if (a >= 0.98f) ++clipped;
  }
  q.rms = float(std::sqrt(sum / double(chunk.size())));
  q.active_ratio = float(active) / float(chunk.size());
  q.clipped_ratio = float(clipped) / float(chunk.size());
  return q;
}

void mark_first_buffer(CaptureStartupTelemetry& t, core::Clock::time_point now) {
  if (t.first_buffer_at) return;
  t.first_buffer_at = now;
  if (t.first_buffer_logged) return;
  t.first_buffer_logged = true;
  logger()->info(
      "Dictation startup telemetry: first buffer received capture_kind={} hotkey_to_first_buffer_ms={} "
      "backend_start_to_first_buffer_ms={}",
      t.capture_kind, t.hotkey_at ? std::to_string(whole_ms(now - *t.hotkey_at)) : "None",
      whole_ms(now - t.backend_start_at));
}

void mark_first_voiced_audio(CaptureStartupTelemetry& t, core::Clock::time_point now) {
  if (t.first_voiced_at) return;
  t.first_voiced_at = now;
  if (t.first_voiced_logged) return;
  t.first_voiced_logged = true;
  logger()->info(
      "Dictation startup telemetry: first voiced audio received capture_kind={} "
      "hotkey_to_first_voiced_audio_ms={} "
      "backend_start_to_first_voiced_audio_ms={}",
      t.capture_kind, t.hotkey_at ? std::to_string(whole_ms(now - *t.hotkey_at)) : "None",
      whole_ms(now - t.backend_start_at));
}

std::optional<Admission> enter_capture_callback(
    SharedFlag& is_capturing, const std::shared_ptr<AudioCaptureHandoffTelemetry>& telemetry) {
  std::lock_guard l(is_capturing.mutex);
  if (!is_capturing.value) return std::nullopt;
  Admission a;
  if (telemetry) {
    const auto& fence = telemetry->stop_fence();
    if (!fence->enter()) return std::nullopt;
    a.guard.emplace(fence);
  }
  return a;
}

void send_capture_chunk(const ChunkSender& tx, Chunk chunk,
                        const std::shared_ptr<AudioCaptureHandoffTelemetry>& telemetry) {
  const std::uint64_t n = chunk.size();
  if (telemetry) telemetry->note_send_attempt(n);
  if (tx && tx->send(std::move(chunk))) return;
  if (telemetry) telemetry->note_send_closed(n);
  if (n > 0) {
    logger()->warn("Audio capture handoff closed while mic callback still had audio dropped_samples={}", n);
  } else {
    logger()->debug("Audio capture handoff closed after empty mic chunk");
  }
}

Chunk downmix(const platform::InputBuffer& buffer, std::uint16_t channels, DownmixMode mode) {
  return std::visit([&](auto span) { return downmix_typed(span, channels, mode); }, buffer);
}

DownmixMode log_downmix_strategy(const std::string& device, std::uint16_t channels, DownmixMode mode,
                                 std::optional<macos::InputTransportKind> transport) {
  if (channels <= 1) return mode;
  logger()->info("Audio capture downmix strategy selected device={} channels={} transport={} downmix_mode={}",
                 device, channels, transport ? macos::as_str(*transport) : "unknown",
                 downmix_mode_name(mode));
  return mode;
}

void process_capture_buffer(CaptureCallbackContext& ctx, const platform::InputBuffer& buffer) {
  // 1. Entry; the guard leaves the fence when this function returns or unwinds.
  auto admission = enter_capture_callback(*ctx.is_capturing, ctx.handoff_telemetry);
  if (!admission) return;
  const bool diagnostics = is_ptt_diagnostics_enabled();

  // 2. Downmix.
  Chunk chunk = downmix(buffer, ctx.channels, ctx.downmix_mode);

  // 3. Raw gain.
  if (ctx.raw_gain) {
    if (auto r = ctx.raw_gain->process(chunk)) {
      saturating_inc(ctx.raw_gain_chunks);
      const auto now = ctx.clock->now();
      if (!ctx.raw_gain_clock) ctx.raw_gain_clock = now;
      const auto gain_elapsed_ms = whole_ms(now - *ctx.raw_gain_clock);
      if (diagnostics && RawGainLogRule::allows(ctx.raw_gain_chunks, gain_elapsed_ms))
        logger()->info(
            "Dictation diagnostics: bounded raw gain processed input stream chunk phase={} chunk_index={} "
            "gain_elapsed_ms={} input_rms={} input_peak={} output_rms={} output_peak={} applied_gain={} "
            "desired_gain={}",
            r->phase, ctx.raw_gain_chunks, gain_elapsed_ms, r->input_rms, r->input_peak, r->output_rms,
            r->output_peak, r->applied_gain, r->desired_gain);
    }
  }

  // 4. Fixed gain of the built-in microphone. Its output is not limited here: a sample may leave the
  // nominal range; the adaptive stage limits when it runs and every 16-bit conversion saturates.
  if (ctx.fixed_gain_enabled) {
    const float peak = chunk_peak(chunk);
    if (diagnostics && ctx.adaptive_gain_chunks % 100 == 0) {
      double sum = 0;
      for (float x : chunk) sum += double(x) * double(x);
      const double raw_rms = std::sqrt(sum / double(std::max<std::size_t>(chunk.size(), 1)));
      logger()->info(
          "Dictation diagnostics: raw input level before gain chunk_index={} raw_rms={} raw_peak={} "
          "fixed_gain={}",
          ctx.adaptive_gain_chunks, raw_rms, peak, ctx.fixed_gain);
    }
    if (peak > 0.0002f)
      for (float& x : chunk) x *= ctx.fixed_gain;
  }

  // 5. First buffer of the stream.
  if (!ctx.first_buffer_seen) {
    ctx.first_buffer_seen = true;
    if (ctx.startup_telemetry) mark_first_buffer(*ctx.startup_telemetry, ctx.clock->now());
    if (ctx.app_handle)
      if (auto r = ctx.app_handle->emit("recording-capture-live", nullptr); !r)
        logger()->trace("Failed to emit recording-capture-live: {}", r.error());
    if (diagnostics && ctx.startup_telemetry)
      logger()->info(
          "Dictation diagnostics: input stream delivered first microphone buffer sample_rate={} "
          "sample_count={}",
          ctx.input_sample_rate, chunk.size());
  }

  // 6. Adaptive gain.
  if (auto o = ctx.adaptive_gain.process(chunk)) {
    saturating_inc(ctx.adaptive_gain_chunks);
    if (ctx.adaptive_gain_chunks < 4 || ctx.adaptive_gain_chunks % 100 == 0)
      logger()->debug(
          "Adaptive mic gain processed chunk input_rms={} input_peak={} output_rms={} output_peak={} "
          "applied_gain={}",
          o->input_rms, o->input_peak, o->output_rms, o->output_peak, o->applied_gain);
  }

  // 7. Level event.
  emit_level(ctx, chunk);

  // 8. Resampling.
  if (ctx.input_sample_rate != ctx.output_sample_rate) chunk = resample_linear(chunk, ctx.resampler_ratio);

  // 9. Quality diagnostics.
  if (diagnostics && ctx.startup_telemetry) {
    saturating_inc(ctx.quality_chunks);
    if (ctx.quality_chunks < 9 || ctx.quality_chunks % 50 == 0) {
      auto q = ChunkQuality::of(chunk);
      logger()->info(
          "Dictation diagnostics: microphone chunk quality chunk_index={} sample_rate={} sample_count={} "
          "rms={} "
          "peak={} active_ratio={} clipped_ratio={} near_silent={}",
          ctx.quality_chunks, ctx.output_sample_rate, chunk.size(), q.rms, q.peak, q.active_ratio,
          q.clipped_ratio, q.rms < 0.0002f && q.peak < 0.001f);
    }
  }

  // 10. Voiced audio.
  if (ctx.startup_telemetry && (chunk_rms(chunk) >= 0.0025f || chunk_peak(chunk) >= 0.015f))
    mark_first_voiced_audio(*ctx.startup_telemetry, ctx.clock->now());

  // 11. Hand-off.
  send_capture_chunk(ctx.audio_tx, std::move(chunk), ctx.handoff_telemetry);
}

void capture_callback(CaptureCallbackContext& ctx, const platform::InputBuffer& buffer) {
  std::string failure;
  try {
    process_capture_buffer(ctx, buffer);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  logger()->error("Audio capture callback panicked; stopping capture: {}", failure);
  if (ctx.handoff_telemetry)
    ctx.handoff_telemetry->note_continuity_break(CaptureContinuityBreak::SourcePanic);
  ctx.is_capturing->set(false);
}

}  // namespace tivro::audio::capture
