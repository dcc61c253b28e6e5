#pragma once
// The end of a dictation: one run per stop request, from the terminal claim through capture
// teardown, integrity, recognition, the text passes, language and mode resolution, the clean-up
// route and run, to the rendered text returned to the caller (which pastes it).

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/base/hotkey_guards.h"
#include "app/base/recording_types.h"
#include "app/commands/recording/capture_rescue.h"
#include "app/commands/recording/cleanup_services.h"
#include "app/commands/recording/error.h"
#include "app/commands/recording/final_asr_services.h"
#include "app/commands/recording/stop/asr_route.h"
#include "app/commands/recording/stop/cleanup_run.h"
#include "app/commands/recording/stop/environment.h"
#include "app/commands/recording/stop/timings.h"
#include "app/commands/recording/text_pass_services.h"
#include "core/runtime.h"

namespace tivro::commands::recording {

// Tail kept running before a push-to-talk capture is stopped.
uint32_t tail_grace_ms(const std::optional<std::string>& recording_audio_pipeline);

struct StopDeps {
  StopEnvironment* env = nullptr;
  FinalAsrDecoder* decoder = nullptr;  // null when no decoder is loaded
  WhisperRecovery* whisper = nullptr;
  TextPassServices* passes = nullptr;
  PassTelemetry* telemetry = nullptr;  // null when pipeline telemetry is off
  std::shared_ptr<CleanupEngine> cleanup_engine;
  std::shared_ptr<LightCleanup> light_cleanup;
  std::function<void(std::chrono::seconds)> mark_cleanup_flaky_for;
  std::shared_ptr<RescueSink> rescue_sink;  // the recording's dictation work; null when it has none
  core::Runtime* runtime = nullptr;
  // The hotkey flow flags whose stop audio custody the pipeline gives up once it holds the buffer;
  // null outside a hotkey stop's program.
  HotkeyFlowFlags* flags = nullptr;
  DesktopPlatform platform = DesktopPlatform::Other;
  MacCloudRouteOverride route_override = MacCloudRouteOverride::Auto;
  RegionalAvailability regional;
  uint64_t local_cleanup_max_units = 180;
  bool low_conf_hints_enabled = false;
  bool slow_cleanup_verbose_logs = false;
};

// The result, or the error text the user sees.
[[nodiscard]] std::expected<TranscriptionResult, RecordingError> stop_recording_pipeline(
    const StopDeps& deps, std::optional<ToggleTriggerMode> trigger);

}  // namespace tivro::commands::recording
