#include "app/commands/recording/backlog_watchdog.h"

#include <condition_variable>
#include <mutex>

#include "core/log.h"

namespace tivro::commands::recording {

BacklogLimits backlog_limits(std::uint32_t max_duration_s, std::uint32_t sample_rate) {
  if (sample_rate == 0) sample_rate = 16000;
  return {sample_rate, std::uint64_t{kBacklogWarnSeconds} * sample_rate,
          std::uint64_t{max_duration_s} * sample_rate};
}

core::Task<void> spawn_capture_handoff_backlog_watchdog(
    core::Runtime& runtime, std::uint64_t session_id,
    std::shared_ptr<audio::capture::AudioCaptureHandoffTelemetry> telemetry, std::stop_token stop,
    BacklogLimits limits, std::function<void()> stop_microphone) {
  return runtime.spawn(
      [&clock = runtime.clock(), session_id, telemetry, stop, limits,
       stop_microphone = std::move(stop_microphone)] {
        auto log = core::log::get("tivro::commands::recording::backlog_watchdog");
        auto seconds = [&](std::uint64_t samples) {
          return static_cast<float>(samples) / static_cast<float>(limits.sample_rate);
        };
        std::mutex m;
        std::condition_variable_any cv;
        bool warned = false;
        while (true) {
          {
            std::unique_lock lock(m);
            clock.wait_until(
                lock, cv, clock.now() + kBacklogWatchdogTick, [] { return false; }, stop);
          }
          if (stop.stop_requested()) return;
          auto snap = telemetry->snapshot();
          if (snap.backlog_abort_requested) return;
          if (!warned && snap.pending_samples >= limits.warn_samples) {
            warned = true;
            log->warn(
                "Recording capture handoff backlog is growing session_id={} pending_samples={} "
                "pending_chunks={} "
                "max_pending_samples={} warn_limit_samples={} pending_duration_s={}",
                session_id, snap.pending_samples, snap.pending_chunks, snap.max_pending_samples,
                limits.warn_samples, seconds(snap.pending_samples));
          }
          if (!telemetry->request_backlog_abort_if_over_limit(limits.hard_limit_samples).first) continue;
          snap = telemetry->snapshot();
          log->error(
              "Recording capture handoff backlog exceeded hard limit; stopping microphone capture "
              "session_id={} "
              "pending_samples={} pending_chunks={} max_pending_samples={} hard_limit_samples={} "
              "pending_duration_s={}",
              session_id, snap.pending_samples, snap.pending_chunks, snap.max_pending_samples,
              limits.hard_limit_samples, seconds(snap.pending_samples));
          if (stop_microphone) stop_microphone();
          return;
        }
      },
      "capture-backlog-watchdog");
}

}  // namespace tivro::commands::recording
