#pragma once
// The capture callback: for each buffer of an input stream, on the stream's delivery thread, it
// checks that capture is on and enters the stop fence, mixes the interleaved buffer to one channel
// of floats, runs the raw, fixed and adaptive gains, marks the first buffer, emits the throttled
// level event, resamples to the output rate, logs sampled diagnostics and hands the chunk to the
// consumer over an unbounded channel whose send never blocks. A failure inside is caught at the
// callback's boundary and switches the capture off instead of reaching the audio system.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/audio/capture/events.h"
#include "app/audio/capture/handoff_telemetry.h"
#include "app/audio/capture/level_meter.h"
#include "app/audio/capture/raw_gain.h"
#include "app/audio/macos.h"
#include "app/platform/audio_devices.h"
#include "core/channel.h"
#include "core/clock.h"

namespace tivro::audio::capture {

using Chunk = std::vector<float>;
using ChunkChannel = core::Channel<Chunk>;
// The sending end shared by the capture and its callback. A consumer that is gone closes the channel.
using ChunkSender = std::shared_ptr<ChunkChannel>;

// A value shared with the callbacks, each behind its own lock.
template <class T>
struct Shared {
  std::mutex mutex;
  T value{};
  T get() {
    std::lock_guard l(mutex);
    return value;
  }
  void set(T v) {
    std::lock_guard l(mutex);
    value = std::move(v);
  }
};
using SharedFlag = Shared<bool>;
using SharedInstant = Shared<core::Clock::time_point>;

enum class DownmixMode : std::uint8_t { AdaptiveAverage = 0, StrongestChannel = 1 };
const char* downmix_mode_name(DownmixMode m);

struct AdaptiveMicGainConfig {
  float min_gain = 1.0f;
  float max_gain = 96.0f;
  float target_rms = 0.08f;
  float target_peak = 0.55f;
  float attack_rate = 0.22f;
  float release_rate = 0.05f;
  float output_limit = 0.98f;
};

struct AdaptiveGainOutcome {
  float input_rms = 0, input_peak = 0, output_rms = 0, output_peak = 0, applied_gain = 0;
};

struct AdaptiveMicGain {
  float current_gain = 1.0f;
  AdaptiveMicGainConfig config;
  bool enabled = false;
  std::optional<AdaptiveGainOutcome> process(std::span<float> chunk);
};

struct ChunkQuality {
  float rms = 0, peak = 0, active_ratio = 0, clipped_ratio = 0;
  static ChunkQuality of(std::span<const float> chunk);
};

// Startup telemetry of one dictation's stream: when the first buffer and the first voiced audio came.
struct CaptureStartupTelemetry {
  std::string capture_kind;
  std::optional<core::Clock::time_point> hotkey_at;
  core::Clock::time_point backend_start_at{};
  std::optional<core::Clock::time_point> first_buffer_at;
  std::optional<core::Clock::time_point> first_voiced_at;
  bool first_buffer_logged = false;
  bool first_voiced_logged = false;
};
void mark_first_buffer(CaptureStartupTelemetry& t, core::Clock::time_point now);
void mark_first_voiced_audio(CaptureStartupTelemetry& t, core::Clock::time_point now);

struct CaptureCallbackContext {
  core::Clock* clock = nullptr;
  std::optional<RawGainStage> raw_gain;
  std::shared_ptr<EventEmitter> app_handle;
  std::optional<core::Clock::time_point> raw_gain_clock;
  std::optional<CaptureStartupTelemetry> startup_telemetry;
  std::shared_ptr<SharedFlag> is_capturing;
  std::shared_ptr<SharedFlag> level_emission_enabled;
  std::shared_ptr<SharedInstant> last_level_emission;
  ChunkSender audio_tx;
  std::shared_ptr<AudioCaptureHandoffTelemetry> handoff_telemetry;
  std::uint16_t channels = 1;
  std::uint64_t raw_gain_chunks = 0;
  std::uint64_t adaptive_gain_chunks = 0;
  std::uint64_t quality_chunks = 0;
  AdaptiveMicGain adaptive_gain;
  float fixed_gain = 30.0f;
  bool fixed_gain_enabled = false;
  std::uint32_t input_sample_rate = 16000;
  std::uint32_t output_sample_rate = 16000;
  float resampler_ratio = 1.0f;
  VoiceVisualLevelMeter level_meter{16000};
  DownmixMode downmix_mode = DownmixMode::AdaptiveAverage;
  bool first_buffer_seen = false;
};

// Admission of one buffer: refused (nullopt) or admitted with a guard when a fence exists.
struct Admission {
  std::optional<CaptureCallbackGuard> guard;
};
std::optional<Admission> enter_capture_callback(
    SharedFlag& is_capturing, const std::shared_ptr<AudioCaptureHandoffTelemetry>& telemetry);
void send_capture_chunk(const ChunkSender& tx, Chunk chunk,
                        const std::shared_ptr<AudioCaptureHandoffTelemetry>& telemetry);

// Converts and mixes an interleaved buffer to one channel.
Chunk downmix(const platform::InputBuffer& buffer, std::uint16_t channels, DownmixMode mode);
// Logs the downmix choice of a multi-channel stream and returns the mode unchanged.
DownmixMode log_downmix_strategy(const std::string& device, std::uint16_t channels, DownmixMode mode,
                                 std::optional<macos::InputTransportKind> transport);

// The per-buffer work; may throw on a programming error.
void process_capture_buffer(CaptureCallbackContext& ctx, const platform::InputBuffer& buffer);
// The callback the stream calls: process_capture_buffer inside the failure boundary.
void capture_callback(CaptureCallbackContext& ctx, const platform::InputBuffer& buffer);

}  // namespace tivro::audio::capture
