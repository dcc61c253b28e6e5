#include "app/utils/accessibility.h"

#include "core/ascii.h"
#include "core/enum_text.h"

namespace tivro::utils::accessibility {

using platform::AxElement;
using platform::AxError;
using platform::AxValue;

namespace {

std::string status_text(AxError e) {
  return std::to_string(platform::ax_status(e));
}

std::string copy_failed(std::string_view name, AxError e) {
  return "AXUIElementCopyAttributeValue(" + std::string(name) + ") failed with status " + status_text(e);
}

bool unavailable(AxError e) {
  return e == AxError::NoValue || e == AxError::AttributeUnsupported;
}

constexpr const char* kNoElement = "AXUIElementCreateApplication returned null";

}  // namespace

std::string_view outcome_name(ManualAccessibilityOutcome outcome) {
  static constexpr auto kTexts = core::make_enum_texts<ManualAccessibilityOutcome>(
      "ManualAccessibilityOutcome", "Toggled", "FailedToToggle", "NotApplicable", "Unsupported");
  return kTexts.text(outcome);
}

bool needs_manual_accessibility(std::string_view bundle_id) {
  std::string id = core::ascii_lower(bundle_id);
  for (auto entry : kManualAccessibilityApps) {
    if (id.starts_with(core::ascii_lower(entry))) return true;
  }
  return false;
}

std::optional<AxError> set_manual_accessibility(platform::Accessibility& ax, std::int32_t pid) {
  auto app = ax.create_application(pid);
  if (!app) return std::nullopt;
  return ax.set_attribute(*app, "AXManualAccessibility", AxValue(true));
}

std::expected<bool, std::string> ensure_manual_accessibility(platform::Accessibility& ax,
                                                             std::string_view bundle_id, std::int32_t pid) {
  if (!needs_manual_accessibility(bundle_id)) return false;
  auto status = set_manual_accessibility(ax, pid);
  if (!status) return std::unexpected(std::string(kNoElement));
  if (*status == AxError::Success) return true;
  if (*status == AxError::AttributeUnsupported || *status == AxError::CannotComplete)
    return std::unexpected("AXUIElementSetAttributeValue returned status " + status_text(*status));
  return std::unexpected("AXUIElementSetAttributeValue failed with unexpected status " +
                         status_text(*status));
}

ManualAccessibilityOutcome ensure_manual_accessibility_cached(platform::Accessibility& ax,
                                                              ManualAccessibilityCache& cache,
                                                              std::string_view bundle_id, std::int32_t pid) {
  std::string bundle(bundle_id);
  std::string key = bundle + "#" + std::to_string(pid);
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(bundle); it != cache.entries.end()) return it->second;
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }
  auto store = [&](const std::string& k, ManualAccessibilityOutcome o) {
    std::lock_guard lock(cache.mutex);
    cache.entries[k] = o;
    return o;
  };
  if (!needs_manual_accessibility(bundle_id)) return store(bundle, ManualAccessibilityOutcome::NotApplicable);
  // The lock is not held across the accessibility call.
  auto status = set_manual_accessibility(ax, pid);
  if (!status) return ManualAccessibilityOutcome::FailedToToggle;
  if (*status == AxError::Success) return store(key, ManualAccessibilityOutcome::Toggled);
  if (*status == AxError::NotImplemented || *status == AxError::AttributeUnsupported)
    return store(bundle, ManualAccessibilityOutcome::Unsupported);
  return ManualAccessibilityOutcome::FailedToToggle;
}

std::expected<bool, std::string> reassert_keyboard_focus(platform::Accessibility& ax, std::int32_t pid) {
  if (pid <= 0) return false;
  auto app = ax.create_application(pid);
  if (!app) return std::unexpected(std::string(kNoElement));
  AxValue focused;
  auto status = ax.copy_attribute(*app, "AXFocusedUIElement", focused);
  if (unavailable(status) || status == AxError::CannotComplete) return false;
  if (status != AxError::Success) return std::unexpected(copy_failed("AXFocusedUIElement", status));
  auto* element = std::get_if<AxElement>(&focused);
  if (element == nullptr) return false;
  status = ax.set_attribute(*element, "AXFocused", AxValue(true));
  if (unavailable(status) || status == AxError::CannotComplete) return false;
  if (status != AxError::Success)
    return std::unexpected("AXUIElementSetAttributeValue(AXFocused) failed with status " +
                           status_text(status));
  return true;
}

std::expected<std::optional<std::string>, std::string> copy_string_attribute(platform::Accessibility& ax,
                                                                             const AxElement& element,
                                                                             std::string_view name) {
  AxValue value;
  auto status = ax.copy_attribute(element, name, value);
  if (unavailable(status)) return std::nullopt;
  if (status != AxError::Success) return std::unexpected(copy_failed(name, status));
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  if (auto* o = std::get_if<platform::AxOpaque>(&value)) return o->utf8;
  return std::nullopt;
}

std::expected<std::optional<AxElement>, std::string> find_paste_menu_item(platform::Accessibility& ax,
                                                                          const AxElement& element,
                                                                          int depth) {
  if (depth >= 6) return std::nullopt;
  auto key = copy_string_attribute(ax, element, "AXMenuItemCmdChar");
  if (!key) return std::unexpected(key.error());
  bool key_matches = *key && core::ascii_lower(**key) == "v";

  AxValue modifiers;
  auto status = ax.copy_attribute(element, "AXMenuItemCmdModifiers", modifiers);
  std::optional<std::int64_t> modifier_value;
  if (status == AxError::Success) {
    if (auto* n = std::get_if<std::int64_t>(&modifiers)) modifier_value = *n;
  } else if (!unavailable(status)) {
    return std::unexpected(copy_failed("AXMenuItemCmdModifiers", status));
  }
  if (key_matches && modifier_value == 0) return element;

  AxValue children;
  status = ax.copy_attribute(element, "AXChildren", children);
  if (unavailable(status)) return std::nullopt;
  if (status != AxError::Success) return std::unexpected(copy_failed("AXChildren", status));
  auto* list = std::get_if<std::vector<AxElement>>(&children);
  if (list == nullptr) return std::nullopt;
  for (const auto& child : *list) {
    auto found = find_paste_menu_item(ax, child, depth + 1);
    if (!found || *found) return found;
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> perform_menu_item_paste(
    platform::Accessibility& ax, std::int32_t pid, const std::function<void()>& note_paste_keystroke) {
  if (pid < 1) return std::nullopt;
  auto app = ax.create_application(pid);
  if (!app) return std::unexpected(std::string(kNoElement));
  AxValue bar;
  auto status = ax.copy_attribute(*app, "AXMenuBar", bar);
  if (unavailable(status)) return std::nullopt;
  if (status != AxError::Success) return std::unexpected(copy_failed("AXMenuBar", status));
  auto* bar_element = std::get_if<AxElement>(&bar);
  if (bar_element == nullptr) return std::nullopt;
  auto item = find_paste_menu_item(ax, *bar_element, 0);
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::nullopt;
  auto title = copy_string_attribute(ax, **item, "AXTitle");
  if (!title) return std::unexpected(title.error());
  if (note_paste_keystroke) note_paste_keystroke();
  status = ax.perform_action(**item, "AXPress");
  if (status == AxError::Success) return title->value_or("Paste");
  if (unavailable(status) || status == AxError::CannotComplete) return std::nullopt;
  return std::unexpected("AXUIElementPerformAction(AXPress) failed with status " + status_text(status));
}

}  // namespace tivro::utils::accessibility
