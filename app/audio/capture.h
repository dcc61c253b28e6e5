#pragma once
// One microphone capture: the selected device with its identity and transport, a warmed profile of
// the device's stream configurations, the settings that shape the stream, the running input stream
// and the flags its callbacks share. start_capture opens the stream with the negotiated rate,
// channels, buffer and sample format; chunks of mono floats at the target rate reach the given
// sender until stop_capture, which parks a built-in microphone's paused stream in the process-wide
// warm standby and otherwise releases the microphone.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/capture/callback.h"
#include "app/audio/capture/dictation_plan.h"
#include "app/audio/capture/events.h"
#include "app/audio/capture/handoff_telemetry.h"
#include "app/audio/capture/stop_fence.h"
#include "app/audio/macos.h"
#include "app/platform/audio_devices.h"
#include "core/clock.h"
#include "core/expected.h"

namespace tivro::audio {

// NoDevice: no input device is selected, found or available. Busy: another consumer's capture is
// running. Cancelled: the start was cancelled while the microphone started. Device: the device or the
// audio system could not give the stream (the message says how).
enum class CaptureErrorKind { NoDevice, Busy, Cancelled, Device };
using CaptureError = core::Error<CaptureErrorKind>;

struct InputProfileCache {
  std::vector<platform::SupportedInputConfigRange> supported_configs;
  std::uint32_t max_supported_channels = 0;
  platform::DefaultInputConfig default_config;
};

struct CaptureStartupContext {
  std::string capture_kind;
  std::optional<core::Clock::time_point> hotkey_at;
  core::Clock::time_point backend_start_at{};
};

struct StreamConfigChoice {
  platform::StreamConfig config;
  platform::SampleFormat sample_format = platform::SampleFormat::F32;
  std::string reason;  // "prefer-richest-built-in", "prefer-mono-built-in", "supported-input-config",
                       // "default-input-config"
};

struct SelectedInputProfile {
  std::string device;
  std::string selected_reason;
  std::optional<macos::InputTransport> transport;
  std::uint32_t default_channels = 0;
  std::uint32_t max_supported_channels = 0;
  std::uint32_t selected_channels = 0;
  std::uint32_t selected_rate = 0;
};

StreamConfigChoice choose_stream_config(const std::vector<platform::SupportedInputConfigRange>& ranges,
                                        const platform::DefaultInputConfig& def, std::uint32_t requested_rate,
                                        std::optional<macos::InputTransportKind> transport);

// Requested fixed buffer: 256 frames within the device's range, else the device's default size.
std::optional<std::uint32_t> requested_buffer_frames(const platform::DefaultInputConfig& def);

// The process-wide warm standby: at most one paused built-in microphone stream kept open.
void park_in_warm_standby(std::unique_ptr<platform::InputStream> stream);
bool warm_standby_holds_stream();
void release_warm_standby();

class AudioCapture {
 public:
  AudioCapture(std::shared_ptr<platform::AudioDevices> hw, core::Clock& clock);
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // --- settings, set between construction and start ---
  std::uint32_t target_sample_rate = 16000;
  bool adaptive_gain = true;
  std::optional<capture::AdaptiveMicGainConfig> adaptive_gain_config;
  std::optional<float> fixed_input_gain;
  bool dictation_raw_gain_enabled = false;
  capture::DownmixMode downmix_mode = capture::DownmixMode::AdaptiveAverage;
  bool external_startup_cancel = false;
  std::optional<CaptureStartupContext> startup_context;
  // Policy switches carried for the callers; no operation of the capture consults them.
  bool native_macos_backend_enabled = true;
  bool native_macos_fallback_enabled = true;
  bool native_macos_explicit_device_capture_enabled = true;
  bool native_macos_temporary_default_input_route_enabled = false;
  bool voice_processing_enabled = false;
  bool prefer_explicit_built_in_capture = false;
  bool temporary_input_volume_boost_enabled = false;

  void set_app_handle(std::shared_ptr<capture::EventEmitter> handle);
  void enable_level_emission(bool on);
  void set_handoff_telemetry(std::shared_ptr<capture::AudioCaptureHandoffTelemetry> telemetry);
  void set_startup_cancel_flag(std::shared_ptr<std::atomic<bool>> flag);
  // Copies a plan's switches into the capture and starts its startup telemetry context.
  void apply_dictation_plan(const capture::DictationCapturePlan& plan,
                            std::optional<core::Clock::time_point> hotkey_at);

  [[nodiscard]] std::expected<void, CaptureError> select_device(const std::optional<std::string>& name);
  [[nodiscard]] std::expected<void, CaptureError> set_device_instance(platform::InputDeviceHandle device,
                                                                      const std::optional<std::string>& name,
                                                                      const std::optional<std::string>& uid);

  [[nodiscard]] std::expected<void, CaptureError> start_capture(capture::ChunkSender sender);
  [[nodiscard]] std::expected<void, CaptureError> start_capture_inner(capture::ChunkSender sender,
                                                                      bool honour_startup_cancel);
  void stop_capture();

  bool is_capturing() const;
  std::optional<std::string> current_device_name() const;
  std::optional<std::string> device_uid() const { return device_uid_; }
  std::optional<macos::InputTransport> transport() const { return transport_; }
  std::optional<platform::InputDeviceHandle> device() const { return device_; }
  const std::optional<InputProfileCache>& profile_cache() const { return profile_cache_; }
  [[nodiscard]] std::expected<SelectedInputProfile, CaptureError> inspect_selected_input_profile() const;
  const std::shared_ptr<std::atomic<bool>>& startup_cancel_flag() const { return startup_cancel_flag_; }
  bool has_stream() const;

 private:
  void bind(platform::InputDeviceHandle device, const std::optional<std::string>& name,
            const std::optional<std::string>& uid);
  std::expected<void, CaptureError> refresh_profile_cache();
  std::expected<void, CaptureError> build_and_start_stream(const capture::ChunkSender& sender);
  std::optional<macos::InputTransportKind> transport_kind() const {
    return transport_ ? std::optional(transport_->kind) : std::nullopt;
  }

  std::shared_ptr<platform::AudioDevices> hw_;
  core::Clock& clock_;
  std::shared_ptr<capture::EventEmitter> app_handle_;
  std::optional<platform::InputDeviceHandle> device_;
  std::optional<std::string> device_name_;
  std::optional<std::string> device_uid_;
  std::optional<macos::InputTransport> transport_;
  std::optional<InputProfileCache> profile_cache_;
  std::shared_ptr<std::atomic<bool>> startup_cancel_flag_;
  std::shared_ptr<capture::SharedFlag> is_capturing_;
  std::shared_ptr<capture::Shared<std::unique_ptr<platform::InputStream>>> stream_;
  std::shared_ptr<capture::Shared<capture::ChunkSender>> audio_tx_;
  std::shared_ptr<capture::SharedFlag> level_emission_enabled_;
  std::shared_ptr<capture::SharedInstant> last_level_emission_;
  std::shared_ptr<capture::AudioCaptureHandoffTelemetry> handoff_telemetry_;
  std::shared_ptr<capture::StopFence> stop_fence_;
};

}  // namespace tivro::audio
