#include "app/pasteboard/edit_monitor.h"

#include <functional>

#include "app/utils/runtime_safety.h"

namespace tivro::pasteboard::edit_monitor {
namespace {

std::optional<platform::AxElement> focused_element(platform::Accessibility& ax, std::int32_t pid) {
  auto app = ax.create_application(pid);
  if (!app) return std::nullopt;
  platform::AxValue value;
  if (ax.copy_attribute(*app, "AXFocusedUIElement", value) != platform::AxError::Success) return std::nullopt;
  if (auto* e = std::get_if<platform::AxElement>(&value)) return *e;
  return std::nullopt;
}

std::optional<std::string> string_attribute(platform::Accessibility& ax, const platform::AxElement& e,
                                            std::string_view name) {
  platform::AxValue value;
  if (ax.copy_attribute(e, name, value) != platform::AxError::Success) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  return std::nullopt;
}

std::uint64_t element_identity(const platform::AxElement& e) {
  return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(static_cast<std::uint32_t>(e.pid)) << 32) ^
                                    e.node);
}

}  // namespace

std::optional<FocusedControlSnapshot> read_focused_control_snapshot(platform::Accessibility& ax,
                                                                    platform::Workspace& workspace) {
  auto r = utils::runtime_safety::runtime_try([&]() -> std::optional<FocusedControlSnapshot> {
    auto front = workspace.frontmost_application();
    if (!front) return std::nullopt;
    auto element = focused_element(ax, front->pid);
    if (!element) return std::nullopt;
    auto value = string_attribute(ax, *element, "AXValue");
    if (!value) return std::nullopt;
    FocusedControlSnapshot s;
    s.element_id = element_identity(*element);
    s.value = *value;
    s.role = string_attribute(ax, *element, "AXRole");
    s.method = "ax_value";
    s.attribute = "AXValue";
    s.pid = front->pid;
    auto chars = static_cast<std::uint32_t>(value->size());
    s.selection_start = chars;  // the caret stands at the end of the text
    s.selection_length = 0;
    return s;
  });
  return r ? *r : std::nullopt;
}

std::expected<ReplaceOutcome, PasteError> replace_focused_selection(
    platform::Accessibility& ax, platform::Workspace& workspace, const std::string& text,
    std::optional<std::int32_t> expected_pid) {
  if (!expected_pid) return core::fail(PasteErrorKind::NoTarget, "No target process to insert into");
  return guarded(utils::runtime_safety::runtime_try([&]() -> std::expected<ReplaceOutcome, PasteError> {
    auto front = workspace.frontmost_application();
    if (!front || front->pid != *expected_pid)
      return core::fail(PasteErrorKind::NoTarget, "Focused element belongs to another process");
    auto element = focused_element(ax, *expected_pid);
    if (!element) return core::fail(PasteErrorKind::NoTarget, "No focused element");
    ReplaceOutcome out;
    out.baseline = string_attribute(ax, *element, "AXValue").value_or("");
    auto status = ax.set_attribute(*element, "AXSelectedText", text);
    if (status != platform::AxError::Success)
      return core::fail(PasteErrorKind::Accessibility,
                        "AXUIElementSetAttributeValue(AXSelectedText) failed with status " +
                            std::to_string(platform::ax_status(status)));
    out.applied = true;
    return out;
  }));
}

}  // namespace tivro::pasteboard::edit_monitor
