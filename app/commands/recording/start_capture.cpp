#include "app/commands/recording/start_capture.h"

#include "app/audio/capture/dictation_plan.h"
#include "core/expected.h"
#include "core/log.h"

namespace tivro::commands::recording {
namespace {
auto logger() {
  return core::log::get("tivro::commands::recording::start");
}
}  // namespace

CaptureMicrophone::CaptureMicrophone(std::shared_ptr<AppState> state,
                                     std::shared_ptr<platform::AudioDevices> hw)
    : state_(std::move(state)), hw_(std::move(hw)) {}

std::expected<std::uint32_t, std::string> CaptureMicrophone::start(const MicrophonePlan& plan,
                                                                   audio::capture::ChunkSender sender) {
  auto log = logger();
  std::shared_ptr<audio::AudioCapture> capture;
  {
    // The slot lock is not held while the device starts.
    auto slot = state_->audio_capture.lock();
    if (!*slot) *slot = std::make_shared<audio::AudioCapture>(hw_, state_->clock());
    slot.clear_poison();
    capture = *slot;
  }

  capture->enable_level_emission(false);
  std::optional<bool> hold;
  if (plan.trigger_mode) hold = *plan.trigger_mode == "hold";
  if (auto dictation = audio::capture::resolve_dictation_capture_plan(plan.recording_type, hold)) {
    capture->apply_dictation_plan(*dictation, plan.started_at);
    capture->temporary_input_volume_boost_enabled = true;
  } else {
    capture->native_macos_backend_enabled = true;
    capture->native_macos_fallback_enabled = true;
    capture->native_macos_explicit_device_capture_enabled = true;
    capture->native_macos_temporary_default_input_route_enabled = false;
    capture->voice_processing_enabled = false;
    capture->adaptive_gain = false;
    capture->dictation_raw_gain_enabled = false;
    capture->temporary_input_volume_boost_enabled = false;
  }
  capture->prefer_explicit_built_in_capture = false;
  capture->set_handoff_telemetry(plan.telemetry);

  if (auto selected = capture->select_device(plan.requested_device); !selected) {
    log->warn("Failed to select requested device {}: {}. Falling back to system default.",
              plan.requested_device.value_or("default"), selected.error());
    if (!plan.requested_device) return std::unexpected(selected.error());
    if (auto fallback = capture->select_device(std::nullopt); !fallback)
      return std::unexpected(fallback.error());
    // The user's choice is given up for the system default; pages show the fallback.
    state_->selected_audio_input.set(std::nullopt);
    if (auto app = state_->resolve_app_handle())
      (void)app->emit("audio-device-fallback", core::Json{{"reason", "capture-init-failed"},
                                                          {"requestedName", *plan.requested_device},
                                                          {"requestedUid", nullptr}});
  }
  log->info("⏱️ audio: using input device requested_name={} resolved_name={}",
            plan.requested_device.value_or("None"), capture->current_device_name().value_or("None"));
  TIVRO_TRY_VOID(capture->start_capture(std::move(sender)));
  return capture->target_sample_rate;
}

void CaptureMicrophone::stop() {
  std::shared_ptr<audio::AudioCapture> capture;
  {
    auto slot = state_->audio_capture.lock();
    capture = *slot;
  }
  if (capture) capture->stop_capture();
}

}  // namespace tivro::commands::recording
