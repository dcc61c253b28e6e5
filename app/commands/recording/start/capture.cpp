#include "app/commands/recording/start/capture.h"

#include <chrono>

#include "app/audio/capture/dictation_plan.h"
#include "app/base/diagnostics_switches.h"
#include "app/commands/recording/start/policy.h"
#include "core/expected.h"
#include "core/json.h"
#include "core/log.h"

namespace tivro::commands::recording {
namespace {
TIVRO_DEFINE_LOGGER("tivro::commands::recording::start");

std::string shown(const std::optional<std::string>& v) {
  return v.value_or("None");
}

// The capture's events ("recording-capture-live", level events when switched on) reach the pages
// through the application handle.
class AppHandleEmitter final : public audio::capture::EventEmitter {
 public:
  explicit AppHandleEmitter(platform::AppHandle app) : app_(std::move(app)) {}
  std::expected<void, platform::AppHostError> emit(std::string_view event,
                                                   const nlohmann::json& payload) override {
    return app_.emit(event, core::Json::parse(payload.dump()));
  }

 private:
  platform::AppHandle app_;
};

// The capture's or the device manager's failure, as a failure of the microphone with its message.
template <class T, class E>
std::expected<T, RecordingError> as_capture(std::expected<T, E> result) {
  if (!result) return core::fail(RecordingErrorKind::Capture, std::move(result.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

long long elapsed_ms(core::Clock& clock, core::Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count();
}
}  // namespace

std::expected<ManagedInputDevice, RecordingError> with_device_manager(
    const std::shared_ptr<audio::device::DeviceManager>& manager, const std::optional<std::string>& name,
    const std::optional<std::string>& uid) {
  if (!manager) return core::fail(RecordingErrorKind::Capture, "fast path unavailable: no device manager");
  TIVRO_TRY_VOID(as_capture(manager->select_device(name, uid)));
  auto snap = TIVRO_TRY(as_capture(manager->get_current_device_snapshot()));
  return ManagedInputDevice{snap.device, snap.name, snap.uid};
}

CaptureMicrophone::CaptureMicrophone(std::shared_ptr<AppState> state,
                                     std::shared_ptr<platform::AudioDevices> hw, CaptureDeviceAccess access)
    : state_(std::move(state)), hw_(std::move(hw)), access_(std::move(access)) {}

void CaptureMicrophone::fall_back_to_system_default(std::string_view reason, const MicrophonePlan& plan) {
  // The user's choice gives way to the system default for good; the pages show why.
  state_->capture.selected_audio_input.set(std::nullopt);
  state_->capture.selected_audio_input_uid.set(std::nullopt);
  if (access_.persist_system_default) access_.persist_system_default();
  if (auto app = state_->resolve_app_handle()) {
    // The fallback itself has happened; a page that misses the event only lacks the explanation.
    static_cast<void>(app->emit("audio-device-fallback",
                                core::Json{{"reason", std::string(reason)},
                                           {"requestedName", core::json_or_null(plan.requested_device)},
                                           {"requestedUid", core::json_or_null(plan.requested_device_uid)}}));
  }
}

std::expected<void, RecordingError> CaptureMicrophone::select_input(audio::AudioCapture& capture,
                                                                    const MicrophonePlan& plan) {
  auto log = logger();
  auto& clock = state_->clock();
  const auto& name = plan.requested_device;
  const auto& uid = plan.requested_device_uid;
  std::optional<std::string> resolved_name, resolved_uid;
  bool via_manager = false;
  bool fell_back = false;

  auto began = clock.now();
  auto managed = with_device_manager(access_.manager, name, uid);
  if (!managed) {
    log->warn(
        "Audio device manager fast path unavailable; falling back to capture path: {} elapsed_ms={} "
        "requested_name={} requested_uid={}",
        managed.error().message, elapsed_ms(clock, began), shown(name), shown(uid));
  } else {
    TIVRO_TRY_VOID(as_capture(capture.set_device_instance(managed->device, managed->name, managed->uid)));
    via_manager = true;
    resolved_name = managed->name;
    resolved_uid = managed->uid;
    log->info("Audio device manager fast path applied elapsed_ms={} resolved_name={} resolved_uid={}",
              elapsed_ms(clock, began), shown(resolved_name), shown(resolved_uid));
    if ((name || uid) && !resolved_device_matches_request(name, uid, resolved_name, resolved_uid)) {
      log->warn("Requested audio input {}/{} unavailable at recording start; falling back to system default",
                shown(name), shown(uid));
      fall_back_to_system_default("missing", plan);
      fell_back = true;
    }
  }

  if (!via_manager) {
    began = clock.now();
    if (auto selected = capture.select_device(name); !selected) {
      if (!name) return core::fail(RecordingErrorKind::Capture, std::move(selected.error().message));
      log->warn("Failed to select requested device {}: {}. Falling back to system default.", shown(name),
                selected.error().message);
      TIVRO_TRY_VOID(as_capture(capture.select_device(std::nullopt)));
      if (access_.manager)
        if (auto reset = access_.manager->select_device(std::nullopt, std::nullopt); !reset)
          log->warn("Failed to reset device manager to default after fallback: {}", reset.error().message);
      fall_back_to_system_default("capture-init-failed", plan);
      fell_back = true;
    } else {
      log->info("Audio capture fallback device selection applied elapsed_ms={} resolved_name={}",
                elapsed_ms(clock, began), shown(capture.current_device_name()));
    }
    resolved_name = capture.current_device_name();
    resolved_uid = capture.device_uid();
  }
  log->info(
      "⏱️ audio: using input device requested_name={} requested_uid={} resolved_name={} resolved_uid={} "
      "(applied_via_manager={})",
      fell_back ? "None" : shown(name), fell_back ? "None" : shown(uid), shown(resolved_name),
      shown(resolved_uid), via_manager);
  return {};
}

std::expected<std::uint32_t, RecordingError> CaptureMicrophone::start(const MicrophonePlan& plan,
                                                                      audio::capture::ChunkSender sender) {
  std::shared_ptr<audio::AudioCapture> capture;
  {
    // The slot lock is not held while the device starts.
    auto slot = state_->capture.audio_capture.lock();
    if (!*slot) {
      auto created = std::make_shared<audio::AudioCapture>(hw_, state_->clock());
      if (auto app = state_->resolve_app_handle())
        created->set_app_handle(std::make_shared<AppHandleEmitter>(*app));
      *slot = std::move(created);
    }
    slot.clear_poison();
    capture = *slot;
  }

  // The cancel paths raise the state's flag; a capture still starting then gives up.
  capture->set_startup_cancel_flag(state_->dictation.capture_startup_cancel);
  capture->enable_level_emission(false);
  std::optional<bool> hold;
  if (plan.trigger_mode) hold = *plan.trigger_mode == "hold";
  const auto dictation = audio::capture::resolve_dictation_capture_plan(plan.recording_type, hold);
  if (dictation) {
    capture->apply_dictation_plan(*dictation, plan.started_at);
  } else {
    capture->native_macos_backend_enabled = true;
    capture->native_macos_fallback_enabled = true;
    capture->native_macos_explicit_device_capture_enabled = true;
    capture->native_macos_temporary_default_input_route_enabled = false;
    capture->voice_processing_enabled = false;
    capture->adaptive_gain = false;
    capture->dictation_raw_gain_enabled = false;
    capture->startup_context.reset();
  }
  capture->set_handoff_telemetry(plan.telemetry);

  TIVRO_TRY_VOID(select_input(*capture, plan));

  // The channel policy follows the device actually bound; the plan's switches are set once more so the
  // device binding cannot have changed them.
  const auto transport = capture->transport();
  capture->downmix_mode = capture_channel_policy_is_strongest(transport)
                              ? audio::capture::DownmixMode::StrongestChannel
                              : audio::capture::DownmixMode::AdaptiveAverage;
  capture->prefer_explicit_built_in_capture = false;
  capture->native_macos_temporary_default_input_route_enabled = dictation.has_value();
  capture->adaptive_gain = dictation && dictation->adaptive_gain;
  capture->dictation_raw_gain_enabled = dictation && dictation->dictation_raw_gain_enabled;
  capture->temporary_input_volume_boost_enabled = dictation.has_value();
  if (is_ptt_diagnostics_enabled())
    logger()->info(
        "Dictation microphone capture policy selected recording_type={} capture_kind={} transport={} "
        "native_macos_backend_enabled={} native_macos_explicit_device_capture_enabled={} "
        "native_macos_temporary_default_input_route_enabled={} voice_processing_enabled={} adaptive_gain={} "
        "dictation_raw_gain_enabled={} prefer_explicit_built_in_capture=false "
        "temporary_input_volume_boost_enabled={} channel_policy={} pipeline={} "
        "native_macos_fallback_enabled={}",
        shown(plan.recording_type), dictation ? dictation->capture_kind : std::string("non_dictation"),
        input_transport_name(transport), capture->native_macos_backend_enabled,
        capture->native_macos_explicit_device_capture_enabled,
        capture->native_macos_temporary_default_input_route_enabled, capture->voice_processing_enabled,
        capture->adaptive_gain, capture->dictation_raw_gain_enabled,
        capture->temporary_input_volume_boost_enabled, capture_channel_policy(transport),
        recording_audio_pipeline_name(plan.pipeline), capture->native_macos_fallback_enabled);

  TIVRO_TRY_VOID(as_capture(capture->start_capture(std::move(sender))));
  return capture->target_sample_rate;
}

void CaptureMicrophone::stop() {
  std::shared_ptr<audio::AudioCapture> capture;
  {
    auto slot = state_->capture.audio_capture.lock();
    capture = *slot;
  }
  if (capture) capture->stop_capture();
}

}  // namespace tivro::commands::recording
