#pragma once
// The application state's cells of audio capture: the device, the running recording's capture, its
// samples and level, and the task that feeds them on. Each is its own cell (see state_cell.h).

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/base/recording_types.h"
#include "app/base/state_cell.h"
#include "app/base/task_handle.h"
#include "core/clock.h"

namespace tivro::audio {

class AudioCapture;
class DeviceManager;
namespace capture {
class AudioCaptureHandoffTelemetry;
}

struct CaptureCells {
  // The audio activity mark starts at `now`, the construction of the state.
  explicit CaptureCells(core::Clock::time_point now) : auhal_activity("auhal_activity", now) {}

  LockCell<std::shared_ptr<DeviceManager>> device_manager{"device_manager"};
  LockCell<std::shared_ptr<AudioCapture>> audio_capture{"audio_capture"};
  LockCell<std::optional<std::string>> selected_audio_input{"selected_audio_input"};
  // The unique id of the user's chosen input device, beside its name in `selected_audio_input`.
  LockCell<std::optional<std::string>> selected_audio_input_uid{"selected_audio_input_uid"};
  LockCell<std::vector<float>> recording_samples{"recording_samples"};
  // The hand-off record of the running recording's capture (shared with the capture and its task).
  LockCell<std::shared_ptr<capture::AudioCaptureHandoffTelemetry>> capture_handoff_telemetry{
      "capture_handoff_telemetry"};
  LockCell<std::optional<core::Clock::time_point>> recording_started_at{"recording_started_at"};
  LockCell<bool> recording_paused{"recording_paused", false};
  LockCell<std::optional<std::string>> current_recording_type{"current_recording_type"};
  LockCell<std::optional<RecordingAudioPipeline>> current_recording_audio_pipeline{
      "current_recording_audio_pipeline"};
  LockCell<float> recording_audio_level{"recording_audio_level", 0.0f};
  LockCell<std::optional<TaskHandle>> recording_audio_task{"recording_audio_task"};
  // The running start belongs to the onboarding flow; every failed or aborted start clears it.
  SharedFlag onboarding_recording_active = make_flag(false);
  LockCell<std::optional<std::stop_source>> recording_audio_task_cancel{"recording_audio_task_cancel"};
  SharedFlag native_cues_enabled = make_flag(true);
  LockCell<core::Clock::time_point> auhal_activity;
};

}  // namespace tivro::audio
