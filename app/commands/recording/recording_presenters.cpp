#include "app/commands/recording/recording_presenters.h"

#include "app/platform/app_host.h"

namespace tivro::commands::recording {

void install_recording_state_presenters(platform::AppHost& host, RecordingStateMirrors mirrors) {
  host.manage<RecordingStatePresenters>(
      std::make_shared<MirroredRecordingStatePresenters>(std::move(mirrors)));
}

}  // namespace tivro::commands::recording
