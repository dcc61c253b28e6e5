#include "app/utils/accessibility.h"

#include <gtest/gtest.h>

#include "app/platform/sim_desktop.h"
#include "core/sim_clock.h"

namespace tivro::utils::accessibility {
namespace {

using platform::AxElement;
using platform::AxError;
using platform::AxValue;

class AccessibilityTest : public ::testing::Test {
 protected:
  std::int32_t launch(std::string bundle, platform::SimAppSpec spec = {}) {
    spec.bundle_id = std::move(bundle);
    if (spec.name.empty()) spec.name = "App";
    return desktop.launch(spec);
  }
  core::SimClock clock;
  platform::SimDesktop desktop{clock};
};

TEST(ManualAccessibilityTable, MatchesEntriesCaseInsensitivelyAndByPrefix) {
  struct Case {
    const char* bundle;
    bool needs;
  };
  for (auto c : {Case{"com.google.Chrome", true}, Case{"COM.GOOGLE.CHROME", true},
                 Case{"com.todesktop.230313mzl4w4u92", true}, Case{"com.slack.Slack.beta", true},
                 Case{"org.com.slack", false}, Case{"com.apple.TextEdit", false}, Case{"", false}}) {
    EXPECT_EQ(needs_manual_accessibility(c.bundle), c.needs) << c.bundle;
  }
}

TEST_F(AccessibilityTest, UncachedAndCachedFormsClassifyStatusesTheirOwnWay) {
  struct Case {
    std::optional<AxError> status;  // none: no application element
    std::expected<bool, AccessibilityError> uncached;
    ManualAccessibilityOutcome cached;
    bool stored;
  };
  const Case cases[] = {
      {AxError::Success, true, ManualAccessibilityOutcome::Toggled, true},
      {AxError::CannotComplete,
       core::fail(AccessibilityErrorKind::Refused, "AXUIElementSetAttributeValue returned status -25204"),
       ManualAccessibilityOutcome::FailedToToggle, false},
      {AxError::AttributeUnsupported,
       core::fail(AccessibilityErrorKind::Refused, "AXUIElementSetAttributeValue returned status -25205"),
       ManualAccessibilityOutcome::Unsupported, true},
      {AxError::NotImplemented,
       core::fail(AccessibilityErrorKind::Failed,
                  "AXUIElementSetAttributeValue failed with unexpected status -25208"),
       ManualAccessibilityOutcome::Unsupported, true},
      {AxError::Failure,
       core::fail(AccessibilityErrorKind::Failed,
                  "AXUIElementSetAttributeValue failed with unexpected status -25200"),
       ManualAccessibilityOutcome::FailedToToggle, false},
      {std::nullopt,
       core::fail(AccessibilityErrorKind::NoApplication, "AXUIElementCreateApplication returned null"),
       ManualAccessibilityOutcome::FailedToToggle, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status ? platform::ax_status(*c.status) : 1);
    auto pid = launch("com.microsoft.VSCode");
    if (!c.status) {
      desktop.set_application_element_missing(pid, true);
    } else if (*c.status != AxError::Success) {
      desktop.set_attribute_status(desktop.app_element(pid), "AXManualAccessibility", *c.status);
    }
    EXPECT_EQ(ensure_manual_accessibility(desktop, "com.microsoft.VSCode", pid), c.uncached);
    ManualAccessibilityCache cache;
    EXPECT_EQ(ensure_manual_accessibility_cached(desktop, cache, "com.microsoft.VSCode", pid), c.cached);
    int calls = desktop.accessibility_calls();
    EXPECT_EQ(ensure_manual_accessibility_cached(desktop, cache, "com.microsoft.VSCode", pid), c.cached);
    EXPECT_EQ(desktop.accessibility_calls() == calls, c.stored);  // a stored outcome needs no call
    desktop.quit(pid);
  }
}

TEST_F(AccessibilityTest, CachedToggleIsPerProcessAndUnlistedAppsAreNeverTouched) {
  ManualAccessibilityCache cache;
  auto first = launch("com.google.Chrome");
  auto second = launch("com.google.Chrome");
  EXPECT_EQ(ensure_manual_accessibility_cached(desktop, cache, "com.google.Chrome", first),
            ManualAccessibilityOutcome::Toggled);
  EXPECT_EQ(ensure_manual_accessibility_cached(desktop, cache, "com.google.Chrome", second),
            ManualAccessibilityOutcome::Toggled);
  EXPECT_TRUE(desktop.manual_accessibility(first));
  EXPECT_TRUE(desktop.manual_accessibility(second));
  EXPECT_EQ(ensure_manual_accessibility_cached(desktop, cache, "com.google.Chrome", first),
            ManualAccessibilityOutcome::Toggled);
  EXPECT_EQ(desktop.manual_accessibility_sets(first), 1);

  auto editor = launch("com.apple.TextEdit");
  int calls = desktop.accessibility_calls();
  EXPECT_EQ(ensure_manual_accessibility(desktop, "com.apple.TextEdit", editor), false);
  EXPECT_EQ(ensure_manual_accessibility_cached(desktop, cache, "com.apple.TextEdit", editor),
            ManualAccessibilityOutcome::NotApplicable);
  EXPECT_EQ(desktop.accessibility_calls(), calls);
  EXPECT_EQ(cache.entries.count("com.apple.TextEdit"), 1u);
}

TEST_F(AccessibilityTest, ReassertingFocusAnswersTrueFalseOrAnError) {
  auto pid = launch("com.apple.TextEdit");
  EXPECT_EQ(reassert_keyboard_focus(desktop, pid), true);
  EXPECT_EQ(desktop.focus_reasserts(pid), 1);
  EXPECT_EQ(reassert_keyboard_focus(desktop, 0), false);

  auto no_field = launch("com.example.Viewer", {.text_field = false});
  EXPECT_EQ(reassert_keyboard_focus(desktop, no_field), false);

  struct Case {
    const char* attribute;
    bool on_field;
    AxError status;
    std::expected<bool, AccessibilityError> expected;
  };
  const Case cases[] = {
      {"AXFocusedUIElement", false, AxError::CannotComplete, false},
      {"AXFocusedUIElement", false, AxError::NoValue, false},
      {"AXFocusedUIElement", false, AxError::APIDisabled,
       core::fail(AccessibilityErrorKind::Failed,
                  "AXUIElementCopyAttributeValue(AXFocusedUIElement) failed with status -25211")},
      {"AXFocused", true, AxError::AttributeUnsupported, false},
      {"AXFocused", true, AxError::Failure,
       core::fail(AccessibilityErrorKind::Failed,
                  "AXUIElementSetAttributeValue(AXFocused) failed with status -25200")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " " + std::to_string(platform::ax_status(c.status)));
    auto p = launch("com.apple.TextEdit");
    AxElement target = c.on_field ? *desktop.focused_field(p) : desktop.app_element(p);
    desktop.set_attribute_status(target, c.attribute, c.status);
    EXPECT_EQ(reassert_keyboard_focus(desktop, p), c.expected);
  }
  desktop.set_application_element_missing(pid, true);
  EXPECT_EQ(reassert_keyboard_focus(desktop, pid).error(),
            (AccessibilityError{AccessibilityErrorKind::NoApplication,
                                "AXUIElementCreateApplication returned null"}));
}

TEST_F(AccessibilityTest, MenuPasteFindsCommandVByItsKeyAndReallyPastes) {
  auto pid = launch("com.apple.TextEdit");
  desktop.clear_contents();
  ASSERT_TRUE(desktop.write_items({platform::ClipboardItem::text("hello world")}));
  int noted = 0;
  EXPECT_EQ(perform_menu_item_paste(desktop, pid, [&] { ++noted; }).value(),
            std::optional<std::string>("Paste"));
  EXPECT_EQ(desktop.field_text(pid), "hello world");
  EXPECT_EQ(noted, 1);

  // A translated menu: found by Command-V, answered with its own title; one without title reads "Paste".
  auto french = launch("fr.example.Editeur", {.standard_menu = false});
  auto bar = desktop.add_node(desktop.app_element(french), "AXMenuBar", {});
  auto edit = desktop.add_node(bar, "AXMenuBarItem", {{"AXTitle", std::string("Édition")}});
  auto menu = desktop.add_node(edit, "AXMenu", {});
  desktop.add_node(menu, "AXMenuItem",
                   {{"AXTitle", std::string("Coller avec style")},
                    {"AXMenuItemCmdChar", std::string("V")},
                    {"AXMenuItemCmdModifiers", platform::kMenuModifierShift}},
                   true);
  auto coller = desktop.add_node(menu, "AXMenuItem",
                                 {{"AXTitle", std::string("Coller")},
                                  {"AXMenuItemCmdChar", std::string("v")},
                                  {"AXMenuItemCmdModifiers", 0L}},
                                 true);
  EXPECT_EQ(perform_menu_item_paste(desktop, french).value(), std::optional<std::string>("Coller"));
  EXPECT_EQ(desktop.field_text(french), "hello world");
  desktop.set_attribute_status(coller, "AXTitle", AxError::NoValue);
  EXPECT_EQ(perform_menu_item_paste(desktop, french).value(), std::optional<std::string>("Paste"));
  desktop.set_action_status(coller, "AXPress", AxError::Failure);
  EXPECT_EQ(perform_menu_item_paste(desktop, french).error().message,
            "AXUIElementPerformAction(AXPress) failed with status -25200");
  desktop.set_action_status(coller, "AXPress", AxError::CannotComplete);
  EXPECT_EQ(perform_menu_item_paste(desktop, french).value(), std::nullopt);
}

TEST_F(AccessibilityTest, MenuPasteGivesNothingWithoutAReachableCommandVItem) {
  EXPECT_EQ(perform_menu_item_paste(desktop, 0).value(), std::nullopt);
  auto shift_only = launch("com.example.A", {.standard_menu = false});
  auto bar = desktop.add_node(desktop.app_element(shift_only), "AXMenuBar", {});
  desktop.add_node(
      bar, "AXMenuItem",
      {{"AXMenuItemCmdChar", std::string("V")}, {"AXMenuItemCmdModifiers", platform::kMenuModifierShift}},
      true);
  EXPECT_EQ(perform_menu_item_paste(desktop, shift_only).value(), std::nullopt);

  // Depth 0 is the menu bar; an item at depth 6 is never reached, one at depth 5 is.
  for (int depth : {5, 6}) {
    auto deep = launch("com.example.Deep", {.standard_menu = false});
    AxElement node = desktop.add_node(desktop.app_element(deep), "AXMenuBar", {});
    for (int d = 1; d < depth; ++d) node = desktop.add_node(node, "AXMenu", {});
    desktop.add_node(node, "AXMenuItem",
                     {{"AXMenuItemCmdChar", std::string("v")}, {"AXMenuItemCmdModifiers", 0L}}, true);
    EXPECT_EQ(perform_menu_item_paste(desktop, deep).value().has_value(), depth == 5) << depth;
  }

  auto no_bar = launch("com.example.NoBar", {.standard_menu = false});
  EXPECT_EQ(perform_menu_item_paste(desktop, no_bar).value(), std::nullopt);
  auto broken = launch("com.example.Broken");
  desktop.set_attribute_status(*desktop.menu_bar(broken), "AXChildren", AxError::Failure);
  EXPECT_EQ(perform_menu_item_paste(desktop, broken).error().message,
            "AXUIElementCopyAttributeValue(AXChildren) failed with status -25200");
}

TEST_F(AccessibilityTest, SyntheticCommandVPastesIntoTheFrontmostField) {
  auto pid = launch("com.apple.TextEdit");
  desktop.set_frontmost(pid);
  desktop.set_field_text(pid, "Dear ");
  desktop.clear_contents();
  ASSERT_TRUE(desktop.write_items({platform::ClipboardItem::text("Sam")}));
  using platform::key_code::kCommand;
  using platform::key_code::kV;
  auto tap = platform::TapLocation::Session;
  EXPECT_TRUE(desktop.post_key({kV, true, 0}, tap));  // V alone types a "v"
  EXPECT_TRUE(desktop.post_key({kCommand, true, platform::kEventFlagCommand}, tap));
  EXPECT_TRUE(desktop.post_key({kV, true, platform::kEventFlagCommand}, tap));
  EXPECT_TRUE(desktop.post_key({kV, false, platform::kEventFlagCommand}, tap));
  EXPECT_TRUE(desktop.post_key({kCommand, false, 0}, tap));
  EXPECT_EQ(desktop.field_text(pid), "Dear vSam");
  EXPECT_EQ(desktop.posted_events().size(), 5u);
}

}  // namespace
}  // namespace tivro::utils::accessibility
