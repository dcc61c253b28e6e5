#include "app/pasteboard/text_focus.h"

#include <algorithm>
#include <array>
#include <string_view>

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

std::string describe(const FocusRead& focus) {
  if (!focus.readable) return "unknown";
  return focus.role.value_or("") + (focus.subrole ? "/" + *focus.subrole : "");
}

}  // namespace tivro::pasteboard::text_focus
