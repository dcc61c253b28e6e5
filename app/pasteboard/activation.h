#pragma once
// Which process is in front, bringing a target process forward, and what kind of element has the
// keyboard focus in it. Nothing is cached: every call asks the desktop again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/accessibility.h"
#include "app/platform/workspace.h"
#include "core/clock.h"

namespace tivro::pasteboard::autopaste {

// Activate all windows, even when another application is active.
inline constexpr unsigned kRefocusActivationOptions = 3;

class Activation {
 public:
  Activation(platform::Workspace& workspace, platform::Accessibility& ax, core::Clock& clock)
      : workspace_(workspace), ax_(ax), clock_(clock) {}

  std::optional<std::int32_t> frontmost_pid();
  std::optional<std::int32_t> running_pid_for_bundle(std::string_view bundle_id);
  void raise_pid_for_refocus(std::int32_t pid);
  void wait_activation_settle();
  bool bring_app_forward(std::optional<std::int32_t> pid, const std::optional<std::string>& bundle_id);
  std::optional<std::string> read_focused_role(std::int32_t pid);
  std::optional<std::string> read_focused_subrole(std::int32_t pid);
  bool focused_is_secure_text_field(std::int32_t pid);

 private:
  std::optional<std::string> read_focused_attribute(std::int32_t pid, std::string_view attribute);

  platform::Workspace& workspace_;
  platform::Accessibility& ax_;
  core::Clock& clock_;
};

bool is_text_input_role(std::string_view role);

}  // namespace tivro::pasteboard::autopaste
