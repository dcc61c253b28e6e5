#include "app/pasteboard/text_focus.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace tivro::pasteboard::text_focus {
namespace {

std::optional<std::string> string_of(platform::Accessibility& ax, const platform::AxElement& e,
                                     std::string_view attribute) {
  platform::AxValue v;
  if (ax.copy_attribute(e, attribute, v) != platform::AxError::Success) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

// Roles that never take typed or pasted text.
constexpr std::array<std::string_view, 14> kNonTextRoles = {
    "AXButton",  "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXMenuButton", "AXList",     "AXTable",
    "AXOutline", "AXImage",    "AXWindow",      "AXGroup",       "AXToolbar",    "AXMenuItem", "AXSlider"};

// Applications that draw their editors in elements whose role says nothing about text.
constexpr std::array<std::string_view, 3> kOpaqueFocusBundles = {"com.microsoft.vscode", "com.google.chrome",
                                                                 "com.mitchellh.ghostty"};

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

FocusRead read_focus(platform::Accessibility& ax, std::int32_t pid) {
  FocusRead out;
  auto app = ax.create_application(pid);
  if (!app) return out;
  platform::AxValue focused;
  if (ax.copy_attribute(*app, "AXFocusedUIElement", focused) != platform::AxError::Success) return out;
  auto* element = std::get_if<platform::AxElement>(&focused);
  if (!element) return out;
  out.role = string_of(ax, *element, "AXRole");
  if (!out.role) return out;
  out.subrole = string_of(ax, *element, "AXSubrole");
  out.readable = true;
  return out;
}

bool focus_is_clearly_not_text(const std::optional<std::string>& bundle_id, const FocusRead& focus) {
  if (!bundle_id || !focus.readable || !focus.role) return false;
  auto bundle = lower(*bundle_id);
  for (auto opaque : kOpaqueFocusBundles)
    if (bundle.starts_with(opaque) && *focus.role == "AXGroup") return false;
  return std::find(kNonTextRoles.begin(), kNonTextRoles.end(), *focus.role) != kNonTextRoles.end();
}

namespace {

std::optional<platform::AxElement> element_of(platform::Accessibility& ax, const platform::AxElement& e,
                                              std::string_view attribute) {
  platform::AxValue v;
  if (ax.copy_attribute(e, attribute, v) != platform::AxError::Success) return std::nullopt;
  if (auto* el = std::get_if<platform::AxElement>(&v)) return *el;
  return std::nullopt;
}

std::vector<platform::AxElement> children_of(platform::Accessibility& ax, const platform::AxElement& e) {
  platform::AxValue v;
  if (ax.copy_attribute(e, "AXChildren", v) != platform::AxError::Success) return {};
  if (auto* list = std::get_if<std::vector<platform::AxElement>>(&v)) return *list;
  return {};
}

bool is_editable_text_box(platform::Accessibility& ax, const platform::AxElement& e) {
  auto role = string_of(ax, e, "AXRole");
  if (!role || (*role != "AXTextArea" && *role != "AXTextField")) return false;
  return string_of(ax, e, "AXSubrole") != std::optional<std::string>("AXSecureTextField");
}

}  // namespace

bool WindowTextBox::focus_unchanged() const {
  auto app = ax_->create_application(box_.pid);
  if (!app) return false;
  auto now = element_of(*ax_, *app, "AXFocusedUIElement");
  return now == seen_focus_;
}

bool WindowTextBox::focus() const {
  return ax_->set_attribute(box_, "AXFocused", true) == platform::AxError::Success;
}

bool WindowTextBox::has_focus() const {
  platform::AxValue v;
  if (ax_->copy_attribute(box_, "AXFocused", v) != platform::AxError::Success) return false;
  auto* b = std::get_if<bool>(&v);
  return b && *b;
}

WindowTextBoxSearch find_window_text_box(platform::Accessibility& ax, std::int32_t pid,
                                         const std::optional<std::string>& bundle_id) {
  if (pid <= 0) return NoSingleTextBox{};
  auto app = ax.create_application(pid);
  if (!app) return NoSingleTextBox{};
  if (!focus_is_clearly_not_text(bundle_id, read_focus(ax, pid))) return SearchNotNeeded{};
  auto seen_focus = element_of(ax, *app, "AXFocusedUIElement");
  auto window = element_of(ax, *app, "AXFocusedWindow");
  if (!window)
    for (const auto& child : children_of(ax, *app))
      if (string_of(ax, child, "AXRole") == std::optional<std::string>("AXWindow")) {
        window = child;
        break;
      }
  NoSingleTextBox figures;
  if (!window) return figures;
  std::vector<platform::AxElement> boxes;
  std::vector<platform::AxElement> queue{*window};
  figures.complete = true;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (figures.visited >= kMaxVisitedElements) {
      figures.complete = false;
      break;
    }
    ++figures.visited;
    if (is_editable_text_box(ax, queue[i])) boxes.push_back(queue[i]);
    for (auto& c : children_of(ax, queue[i])) queue.push_back(c);
  }
  figures.candidates = boxes.size();
  if (boxes.size() == 1 && figures.complete) return WindowTextBox(ax, boxes.front(), seen_focus);
  return figures;
}

std::string describe(const FocusRead& focus) {
  if (!focus.readable) return "unknown";
  return focus.role.value_or("") + (focus.subrole ? "/" + *focus.subrole : "");
}

}  // namespace tivro::pasteboard::text_focus
