#pragma once
// The focus checkpoints of the hotkey flows in the running program: what the workspace and the
// accessibility interface say about the application in front and its focused element, with the
// dictation's recorded source application and the host's windows.

#include <memory>

#include "app/commands/recording/hotkeys/focus.h"
#include "app/platform/accessibility.h"
#include "app/platform/app_host.h"
#include "app/platform/workspace.h"
#include "app/state/app_state.h"

namespace tivro::program {

namespace hk = commands::recording::hotkeys;

// Reads the frontmost application's focused element through its application element (the interface
// has no system-wide element): its process, role and subrole, and the length of its text value.
class AccessibilityFocusReader final : public hk::FocusReader {
 public:
  AccessibilityFocusReader(std::shared_ptr<platform::Workspace> workspace,
                           std::shared_ptr<platform::Accessibility> accessibility);
  hk::FocusCheckpointRead read_focus_checkpoint() override;

 private:
  std::shared_ptr<platform::Workspace> workspace_;
  std::shared_ptr<platform::Accessibility> accessibility_;
};

// The recorded source application, the frontmost process and the host's windows (which exist or not;
// their visibility and focus are not reported by the window layer).
class ProgramCheckpointSurface final : public hk::FocusCheckpointSurface {
 public:
  ProgramCheckpointSurface(std::weak_ptr<AppState> state, platform::AppHandle app,
                           std::shared_ptr<platform::Workspace> workspace);
  std::optional<hk::CheckpointSourceApp> source_app_info() override;
  std::optional<std::int32_t> current_frontmost_pid() override;
  bool window_exists(std::string_view label) override;
  [[nodiscard]] std::expected<bool, commands::recording::RecordingError> window_visible(
      std::string_view label) override;
  [[nodiscard]] std::expected<bool, commands::recording::RecordingError> window_focused(
      std::string_view label) override;

 private:
  std::weak_ptr<AppState> state_;
  platform::AppHandle app_;
  std::shared_ptr<platform::Workspace> workspace_;
};

}  // namespace tivro::program
