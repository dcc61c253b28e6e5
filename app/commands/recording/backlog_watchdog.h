#pragma once
// Watches the audio handed from the capture to the recording audio task: warns once when a minute of
// audio is waiting and stops the microphone when the waiting audio passes the recording's maximum
// length, so a stalled task cannot grow memory without bound.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "app/audio/capture/handoff_telemetry.h"
#include "core/runtime.h"

namespace tivro::commands::recording {

inline constexpr std::chrono::seconds kBacklogWatchdogTick{1};
inline constexpr std::uint32_t kBacklogWarnSeconds = 60;

// Limits in samples at the capture's own rate (pending counts are at that rate).
struct BacklogLimits {
  std::uint32_t sample_rate = 16000;
  std::uint64_t warn_samples = 0;
  std::uint64_t hard_limit_samples = 0;
};
BacklogLimits backlog_limits(std::uint32_t max_duration_s, std::uint32_t sample_rate);

// Runs until `stop`, an abort already latched in the telemetry, or its own abort; `stop_microphone`
// raises the capture's start-up cancel flag and stops the capture.
core::Task<void> spawn_capture_handoff_backlog_watchdog(
    core::Runtime& runtime, std::uint64_t session_id,
    std::shared_ptr<audio::capture::AudioCaptureHandoffTelemetry> telemetry, std::stop_token stop,
    BacklogLimits limits, std::function<void()> stop_microphone);

}  // namespace tivro::commands::recording
