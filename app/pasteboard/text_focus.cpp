#include "app/pasteboard/text_focus.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace tivro::pasteboard::text_focus {
namespace {

using platform::AxElement;
using platform::AxError;

// Applications whose text surface (a terminal, a remote screen) exposes nothing about itself.
constexpr std::array<std::string_view, 16> kTerminalAndRemoteApps = {
    "com.apple.Terminal",         "com.googlecode.iterm2",
    "com.mitchellh.ghostty",      "dev.warp.Warp-Stable",
    "net.kovidgoyal.kitty",       "org.alacritty",
    "com.apple.ScreenSharing",    "com.microsoft.rdc.macos",
    "com.microsoft.rdc.osx.beta", "com.parallels.desktop.console",
    "com.vmware.fusion",          "com.utmapp.UTM",
    "com.teamviewer.TeamViewer",  "com.philandro.anydesk",
    "com.p5sys.jump.mac.viewer",  "com.citrix.receiver.icaviewer.mac"};
// Chat applications whose whole window is one web page around the composer.
constexpr std::array<std::string_view, 3> kAiChatApps = {"com.anthropic.claudefordesktop", "com.openai.chat",
                                                         "com.openai.codex"};
// Roles that hold no text themselves (something editable may lie below them).
constexpr std::array<std::string_view, 15> kNonTextRoles = {
    "AXButton",      "AXCell",        "AXCheckBox",   "AXGroup",    "AXImage",
    "AXLink",        "AXList",        "AXMenuButton", "AXMenuItem", "AXOutline",
    "AXPopUpButton", "AXRadioButton", "AXRow",        "AXTabGroup", "AXTable"};
constexpr std::array<std::string_view, 5> kContainerRoles = {"AXGroup", "AXList", "AXOutline", "AXTable",
                                                             "AXTabGroup"};
constexpr std::array<std::string_view, 4> kTextRoles = {"AXTextField", "AXTextArea", "AXComboBox",
                                                        "AXSearchField"};
// Roles whose insides a search cannot judge.
constexpr std::array<std::string_view, 4> kOpaqueRoles = {"AXWebArea", "AXUnknown", "AXScrollArea",
                                                          "AXSplitGroup"};
constexpr std::array<std::string_view, 3> kLeafRoles = {"AXStaticText", "AXImage", "AXListMarker"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
template <std::size_t N>
bool in_opt(const std::array<std::string_view, N>& list, const std::optional<std::string>& s) {
  return s && in(list, std::string_view(*s));
}

// An attribute read has three answers: a value, no value (unsupported or empty), or a failure.
template <class T>
struct Read {
  bool failed = false;
  std::optional<T> value;
};

bool no_value(AxError status) {
  return status == AxError::AttributeUnsupported || status == AxError::NoValue;
}

template <class T>
Read<T> read(platform::Accessibility& ax, const AxElement& e, std::string_view attribute) {
  platform::AxValue v;
  auto status = ax.copy_attribute(e, attribute, v);
  if (no_value(status)) return {};
  if (status != AxError::Success) return {.failed = true};
  if (auto* t = std::get_if<T>(&v)) return {.value = *t};
  return {};  // a value of another kind counts as none
}

template <class T>
bool failed(const Read<T>& r) {
  return r.failed;
}
template <class T>
std::optional<T> value(Read<T> r) {
  return std::move(r.value);
}

std::optional<bool> settable(platform::Accessibility& ax, const AxElement& e, std::string_view attribute) {
  bool out = false;
  auto status = ax.is_attribute_settable(e, attribute, out);
  if (no_value(status)) return false;
  if (status != AxError::Success) return std::nullopt;
  return out;
}

Read<std::vector<AxElement>> children(platform::Accessibility& ax, const AxElement& e) {
  return read<std::vector<AxElement>>(ax, e, "AXChildren");
}

// Breadth-first below the focused element for one that takes text.
TextBelow search_text_below(platform::Accessibility& ax, std::vector<AxElement> queue) {
  std::size_t visited = 0;
  for (std::size_t i = 0;; ++i) {
    if (i >= queue.size()) return TextBelow::NotFound;
    if (visited >= kTextBelowBudget) return TextBelow::Exhausted;
    ++visited;
    const auto e = queue[i];
    auto role_read = read<std::string>(ax, e, "AXRole");
    if (failed(role_read)) return TextBelow::Unknown;
    auto role = value(role_read);
    if (in_opt(kOpaqueRoles, role)) return TextBelow::Unknown;
    if (in_opt(kLeafRoles, role)) continue;
    auto selection = settable(ax, e, "AXSelectedTextRange");
    if (!selection) return TextBelow::Unknown;
    if (in_opt(kTextRoles, role)) {
      auto v = settable(ax, e, "AXValue");
      if (!v) return TextBelow::Unknown;
      if (*selection || *v) return TextBelow::Found;
    } else if (*selection) {
      return TextBelow::Found;
    }
    auto kids = children(ax, e);
    if (failed(kids)) return TextBelow::Unknown;
    for (auto& c : value(kids).value_or(std::vector<AxElement>{})) queue.push_back(c);
  }
}

FocusRead read_focused_element(platform::Accessibility& ax, const AxElement& element) {
  FocusRead out;
  out.role = value(read<std::string>(ax, element, "AXRole"));
  out.subrole = value(read<std::string>(ax, element, "AXSubrole"));
  auto value_settable = settable(ax, element, "AXValue");
  auto selection_settable = settable(ax, element, "AXSelectedTextRange");
  auto kids = children(ax, element);
  if (!value_settable || !selection_settable || failed(kids)) return FocusRead{};
  auto list = value(kids).value_or(std::vector<AxElement>{});
  out.kind = FocusRead::Kind::Element;
  out.value_settable = *value_settable;
  out.selection_settable = *selection_settable;
  out.child_count = list.size();
  if (in_opt(kNonTextRoles, out.role)) out.text_below = search_text_below(ax, std::move(list));
  return out;
}

}  // namespace

FocusRead read_focus(platform::Accessibility& ax, std::int32_t pid) {
  if (pid <= 0) return {};
  auto app = ax.create_application(pid);
  if (!app) return {};
  auto focused = read<AxElement>(ax, *app, "AXFocusedUIElement");
  if (failed(focused)) return {};
  auto element = value(focused);
  if (!element) return FocusRead{.kind = FocusRead::Kind::NoFocus};
  return read_focused_element(ax, *element);
}

bool focus_is_clearly_not_text(const std::optional<std::string>& bundle_id, const FocusRead& focus) {
  if (!bundle_id || in(kTerminalAndRemoteApps, *bundle_id)) return false;
  switch (focus.kind) {
    case FocusRead::Kind::Unreadable:
      return false;
    case FocusRead::Kind::NoFocus:
      return *bundle_id == "com.apple.finder";
    case FocusRead::Kind::Element:
      break;
  }
  if (focus.value_settable || focus.selection_settable || !focus.role) return false;
  if (*focus.role == "AXWebArea") return in(kAiChatApps, *bundle_id);
  if (!in_opt(kNonTextRoles, focus.role)) return false;
  if (in_opt(kContainerRoles, focus.role) && focus.child_count == 0) return false;
  switch (focus.text_below) {
    case TextBelow::Found:
      return false;
    case TextBelow::NotFound:
      return true;
    case TextBelow::Exhausted:
      return in(kAiChatApps, *bundle_id);
    case TextBelow::Unknown:
      return false;
  }
  return false;
}

bool WindowTextBox::focus_unchanged() const {
  auto app = ax_->create_application(box_.pid);
  if (!app) return false;
  auto now = read<AxElement>(*ax_, *app, "AXFocusedUIElement");
  if (failed(now)) return false;
  return value(now) == seen_focus_;
}

bool WindowTextBox::focus() const {
  return ax_->set_attribute(box_, "AXFocused", true) == AxError::Success;
}

bool WindowTextBox::has_focus() const {
  auto focused = value(read<bool>(*ax_, box_, "AXFocused"));
  return focused && *focused;
}

WindowTextBoxSearch find_window_text_box(platform::Accessibility& ax, std::int32_t pid,
                                         const std::optional<std::string>& bundle_id) {
  if (pid <= 0) return NoSingleTextBox{};
  auto app = ax.create_application(pid);
  if (!app) return NoSingleTextBox{};
  auto focused = read<AxElement>(ax, *app, "AXFocusedUIElement");
  if (failed(focused)) return NoSingleTextBox{};
  auto seen_focus = value(focused);
  auto reading =
      seen_focus ? read_focused_element(ax, *seen_focus) : FocusRead{.kind = FocusRead::Kind::NoFocus};
  if (!focus_is_clearly_not_text(bundle_id, reading)) return SearchNotNeeded{};

  std::optional<AxElement> window;
  if (seen_focus) window = value(read<AxElement>(ax, *seen_focus, "AXWindow"));
  if (!window) window = value(read<AxElement>(ax, *app, "AXFocusedWindow"));
  if (!window) return NoSingleTextBox{};

  struct Candidate {
    AxElement element;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    bool usable = false;
  };
  std::vector<Candidate> candidates;
  std::vector<AxElement> queue{*window};
  NoSingleTextBox figures;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (figures.visited >= kMaxVisitedElements) {
      figures.candidates = candidates.size();
      return figures;
    }
    ++figures.visited;
    const auto e = queue[i];
    auto role_read = read<std::string>(ax, e, "AXRole");
    auto stop = [&] {
      figures.candidates = candidates.size();
      return figures;
    };
    if (failed(role_read)) return stop();
    auto role = value(role_read);
    if (in_opt(kLeafRoles, role)) continue;
    if (role == std::optional<std::string>("AXSheet")) return stop();  // a sheet is open over the window
    if (in_opt(kTextRoles, role)) {
      auto value_settable = settable(ax, e, "AXValue");
      auto enabled = read<bool>(ax, e, "AXEnabled");
      auto subrole = read<std::string>(ax, e, "AXSubrole");
      if (!value_settable || failed(enabled) || failed(subrole)) return stop();
      candidates.push_back({e, role, value(subrole), value(enabled).value_or(false) && *value_settable});
      continue;
    }
    auto kids = children(ax, e);
    if (failed(kids)) return stop();
    for (auto& c : value(kids).value_or(std::vector<AxElement>{})) queue.push_back(c);
  }
  figures.complete = true;
  figures.candidates = candidates.size();
  std::vector<const Candidate*> main_boxes;
  for (const auto& c : candidates)
    if (c.role == std::optional<std::string>("AXTextArea") && c.usable &&
        (!c.subrole || (*c.subrole != "AXSecureTextField" && *c.subrole != "AXSearchField")))
      main_boxes.push_back(&c);
  if (main_boxes.size() == 1) return WindowTextBox(ax, main_boxes.front()->element, seen_focus);
  return figures;
}

std::string describe(const FocusRead& focus) {
  switch (focus.kind) {
    case FocusRead::Kind::Unreadable:
      return "unknown";
    case FocusRead::Kind::NoFocus:
      return "none";
    case FocusRead::Kind::Element:
      break;
  }
  return focus.role.value_or("") + (focus.subrole ? "/" + *focus.subrole : "");
}

}  // namespace tivro::pasteboard::text_focus
