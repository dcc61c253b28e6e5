#pragma once
// The dictation start's services in the running program: the microphone is the capture held in the
// application state, started on the platform's audio devices, and the recording's application
// context is the workspace's frontmost application. Everything else keeps the start's defaults until
// the subsystem behind it exists in the program.

#include <memory>

#include "app/commands/recording/start.h"
#include "app/commands/recording/start/capture.h"
#include "app/platform/platform.h"
#include "app/state/app_state.h"

namespace tivro::program {

class ProgramStartServices final : public commands::recording::StartServices {
 public:
  // `state` and the platform's audio devices and workspace must outlive the services.
  ProgramStartServices(std::shared_ptr<AppState> state, const platform::Platform& platform);

  [[nodiscard]] std::expected<std::uint32_t, commands::recording::RecordingError> start_microphone(
      const commands::recording::MicrophonePlan& plan, audio::capture::ChunkSender sender) override;
  void stop_microphone() override;
  std::optional<AppContextRecord> detect_frontmost_app() override;

 private:
  std::shared_ptr<platform::AudioDevices> audio_;
  std::shared_ptr<platform::Workspace> workspace_;
  std::optional<commands::recording::CaptureMicrophone> microphone_;
};

// None on a platform without audio devices: the start then fails at the microphone with the
// capture's own error.
std::shared_ptr<commands::recording::StartServices> make_start_services(std::shared_ptr<AppState> state,
                                                                        const platform::Platform& platform);

}  // namespace tivro::program
