#include "app/program/focus_checkpoints.h"

#include "app/service_handler.h"

namespace tivro::program {

namespace {

std::string ax_error_text(platform::AxError error) {
  return "AX error " + std::to_string(platform::ax_status(error));
}

std::optional<std::string> text_attribute(platform::Accessibility& ax, const platform::AxElement& element,
                                          std::string_view attribute) {
  platform::AxValue value;
  if (ax.copy_attribute(element, attribute, value) != platform::AxError::Success) return std::nullopt;
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

}  // namespace

AccessibilityFocusReader::AccessibilityFocusReader(std::shared_ptr<platform::Workspace> workspace,
                                                   std::shared_ptr<platform::Accessibility> accessibility)
    : workspace_(std::move(workspace)), accessibility_(std::move(accessibility)) {}

hk::FocusCheckpointRead AccessibilityFocusReader::read_focus_checkpoint() {
  hk::FocusCheckpointRead read;
  if (!workspace_ || !accessibility_) {
    read.raw_error = "AX: no accessibility interface";
    return read;
  }
  auto front = workspace_->frontmost_application();
  if (!front) {
    read.raw_error = "AX: no frontmost application";
    return read;
  }
  read.ax_frontmost_pid = front->pid;
  auto app = accessibility_->create_application(front->pid);
  if (!app) {
    read.raw_error = "AX: failed to create application element";
    return read;
  }
  platform::AxValue focused;
  if (auto error = accessibility_->copy_attribute(*app, "AXFocusedUIElement", focused);
      error != platform::AxError::Success) {
    read.raw_error = ax_error_text(error);
    return read;
  }
  auto* element = std::get_if<platform::AxElement>(&focused);
  if (!element) {
    read.raw_error = "AX: focused element is not an element";
    return read;
  }
  read.ax_focused_pid = element->pid;
  read.ax_focused_role = text_attribute(*accessibility_, *element, "AXRole");
  read.ax_focused_subrole = text_attribute(*accessibility_, *element, "AXSubrole");
  read.capture_element_id = static_cast<std::int64_t>(element->node);
  read.capture_role = read.ax_focused_role;
  if (auto value = text_attribute(*accessibility_, *element, "AXValue")) {
    read.capture_method = "AXValue";
    read.value_len = static_cast<std::int64_t>(value->size());
  } else {
    read.capture_error = "focused element has no text value";
  }
  return read;
}

ProgramCheckpointSurface::ProgramCheckpointSurface(std::weak_ptr<AppState> state, platform::AppHandle app,
                                                   std::shared_ptr<platform::Workspace> workspace)
    : state_(std::move(state)), app_(std::move(app)), workspace_(std::move(workspace)) {}

std::optional<hk::CheckpointSourceApp> ProgramCheckpointSurface::source_app_info() {
  auto state = state_.lock();
  if (!state || !state->services.service_handler) return std::nullopt;
  auto info = state->services.service_handler->get_source_app_info();
  if (!info) return std::nullopt;
  return hk::CheckpointSourceApp{info->bundle_id, info->pid};
}

std::optional<std::int32_t> ProgramCheckpointSurface::current_frontmost_pid() {
  if (!workspace_) return std::nullopt;
  auto front = workspace_->frontmost_application();
  return front ? std::optional(front->pid) : std::nullopt;
}

bool ProgramCheckpointSurface::window_exists(std::string_view label) {
  auto host = app_.host();
  return host && host->has_window(label);
}

std::expected<bool, commands::recording::RecordingError> ProgramCheckpointSurface::window_visible(
    std::string_view) {
  return core::fail(commands::recording::RecordingErrorKind::Interface,
                    "The window layer does not report window visibility");
}

std::expected<bool, commands::recording::RecordingError> ProgramCheckpointSurface::window_focused(
    std::string_view) {
  return core::fail(commands::recording::RecordingErrorKind::Interface,
                    "The window layer does not report window focus");
}

}  // namespace tivro::program
