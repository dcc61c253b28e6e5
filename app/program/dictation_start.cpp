#include "app/program/dictation_start.h"

#include "core/log.h"

namespace tivro::program {

ProgramStartServices::ProgramStartServices(std::shared_ptr<AppState> state,
                                           const platform::Platform& platform)
    : audio_(platform.audio_devices), workspace_(platform.workspace) {
  if (audio_) microphone_.emplace(std::move(state), audio_);
}

std::expected<std::uint32_t, commands::recording::RecordingError> ProgramStartServices::start_microphone(
    const commands::recording::MicrophonePlan& plan, audio::capture::ChunkSender sender) {
  if (!microphone_)
    return core::fail(commands::recording::RecordingErrorKind::Capture,
                      "No audio input devices on this platform");
  return microphone_->start(plan, std::move(sender));
}

void ProgramStartServices::stop_microphone() {
  if (microphone_) microphone_->stop();
}

std::optional<AppContextRecord> ProgramStartServices::detect_frontmost_app() {
  if (!workspace_) return std::nullopt;
  auto front = workspace_->frontmost_application();
  if (!front) {
    core::log::get("tivro::program_dictation")->info("No frontmost application to record as the context");
    return std::nullopt;
  }
  AppContextRecord record;
  record.name = front->name;
  record.bundle_id = front->bundle_id;
  record.process_id = front->pid;
  return record;
}

std::shared_ptr<commands::recording::StartServices> make_start_services(std::shared_ptr<AppState> state,
                                                                        const platform::Platform& platform) {
  return std::make_shared<ProgramStartServices>(std::move(state), platform);
}

}  // namespace tivro::program
