#pragma once
// The microphone of a dictation start on the capture held in the application state's capture slot:
// the capture is created on first use, configured from the dictation capture plan, bound to the
// user's input device (or the system default when that device is gone) and started.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/audio/capture.h"
#include "app/audio/device.h"
#include "app/commands/recording/start.h"
#include "app/platform/audio_devices.h"

namespace tivro::commands::recording {

// What the device selection uses besides the capture.
struct CaptureDeviceAccess {
  // The process's device manager; without one the capture selects the device itself.
  std::shared_ptr<audio::device::DeviceManager> manager;
  // Stores "system default" as the user's input choice in the preferences.
  std::function<void()> persist_system_default;
};

// A device the device manager resolved for a request.
struct ManagedInputDevice {
  platform::InputDeviceHandle device;
  std::optional<std::string> name;
  std::optional<std::string> uid;
};

// Asks the device manager for the requested device (none: the automatic choice); an error when there
// is no manager or it cannot serve.
[[nodiscard]] std::expected<ManagedInputDevice, RecordingError> with_device_manager(
    const std::shared_ptr<audio::device::DeviceManager>& manager, const std::optional<std::string>& name,
    const std::optional<std::string>& uid);

class CaptureMicrophone {
 public:
  CaptureMicrophone(std::shared_ptr<AppState> state, std::shared_ptr<platform::AudioDevices> hw,
                    CaptureDeviceAccess access = {});

  // Returns the rate of the chunks the capture sends.
  [[nodiscard]] std::expected<std::uint32_t, RecordingError> start(const MicrophonePlan& plan,
                                                                   audio::capture::ChunkSender sender);
  void stop();

 private:
  // Binds the capture to the requested device or, when it is gone, to the system default.
  [[nodiscard]] std::expected<void, RecordingError> select_input(audio::AudioCapture& capture,
                                                                 const MicrophonePlan& plan);
  void fall_back_to_system_default(std::string_view reason, const MicrophonePlan& plan);

  std::shared_ptr<AppState> state_;
  std::shared_ptr<platform::AudioDevices> hw_;
  CaptureDeviceAccess access_;
};

}  // namespace tivro::commands::recording
