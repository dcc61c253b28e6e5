#pragma once
// The microphone of a dictation start on the capture held in the application state's capture slot:
// the capture is created on first use, configured from the dictation capture plan, bound to the
// user's input device (or the system default when that device is gone) and started.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/audio/capture.h"
#include "app/commands/recording/start.h"
#include "app/platform/audio_devices.h"

namespace tivro::commands::recording {

class CaptureMicrophone {
 public:
  CaptureMicrophone(std::shared_ptr<AppState> state, std::shared_ptr<platform::AudioDevices> hw);

  // Returns the rate of the chunks the capture sends.
  std::expected<std::uint32_t, std::string> start(const MicrophonePlan& plan,
                                                  audio::capture::ChunkSender sender);
  void stop();

 private:
  std::shared_ptr<AppState> state_;
  std::shared_ptr<platform::AudioDevices> hw_;
};

}  // namespace tivro::commands::recording
