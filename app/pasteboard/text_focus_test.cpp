#include "app/pasteboard/text_focus.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/platform/sim_desktop.h"
#include "core/sim_clock.h"

namespace tivro::pasteboard::text_focus {
namespace {

using platform::AxElement;
using platform::AxValue;
using Attributes = std::map<std::string, AxValue, std::less<>>;

class TextFocusTest : public ::testing::Test {
 protected:
  core::SimClock clock;
  platform::SimDesktop desktop{clock};

  std::int32_t launch(const std::string& bundle, bool text_field = true) {
    return desktop.launch({.bundle_id = bundle, .name = bundle, .text_field = text_field});
  }
  AxElement add(const AxElement& parent, const std::string& role, Attributes attributes = {}) {
    return desktop.add_node(parent, role, std::move(attributes));
  }
  // A button in the first window, holding the keyboard focus.
  AxElement focus_button(std::int32_t pid) {
    auto button = add(*desktop.window(pid), "AXButton");
    desktop.set_focused_element(button);
    return button;
  }
  bool clearly_not_text(std::int32_t pid, const std::optional<std::string>& bundle) {
    return focus_is_clearly_not_text(bundle, read_focus(desktop, pid));
  }
};

TEST_F(TextFocusTest, FocusIsClearlyNotTextOnlyWhenNothingEditableIsThere) {
  struct Case {
    const char* name;
    std::string bundle;
    std::function<void(std::int32_t pid)> arrange;
    bool not_text;
  };
  std::vector<Case> cases = {
      {"text area", "com.apple.TextEdit", [](std::int32_t) {}, false},
      {"button with nothing below", "com.apple.Notes", [&](std::int32_t pid) { focus_button(pid); }, true},
      {"button with a text field below", "com.apple.Notes",
       [&](std::int32_t pid) { add(add(focus_button(pid), "AXGroup"), "AXTextField"); }, false},
      {"button whose selection can be set", "com.apple.Notes",
       [&](std::int32_t pid) {
         desktop.set_attribute_settable(focus_button(pid), "AXSelectedTextRange", true);
       },
       false},
      {"button in a terminal", "com.apple.Terminal", [&](std::int32_t pid) { focus_button(pid); }, false},
      {"button in a remote desktop", "com.microsoft.rdc.macos", [&](std::int32_t pid) { focus_button(pid); },
       false},
      {"empty group", "com.apple.Notes",
       [&](std::int32_t pid) { desktop.set_focused_element(add(*desktop.window(pid), "AXGroup")); }, false},
      {"group of labels", "com.apple.Notes",
       [&](std::int32_t pid) {
         auto group = add(*desktop.window(pid), "AXGroup");
         add(group, "AXStaticText", {{"AXValue", std::string("Inbox")}});
         add(group, "AXImage");
         desktop.set_focused_element(group);
       },
       true},
      {"group around a web page", "com.apple.Notes",
       [&](std::int32_t pid) {
         auto group = add(*desktop.window(pid), "AXGroup");
         add(group, "AXWebArea");
         desktop.set_focused_element(group);
       },
       false},
      {"web page of an assistant chat app", "com.openai.chat",
       [&](std::int32_t pid) { desktop.set_focused_element(add(*desktop.window(pid), "AXWebArea")); }, true},
      {"web page of a browser", "com.apple.Safari",
       [&](std::int32_t pid) { desktop.set_focused_element(add(*desktop.window(pid), "AXWebArea")); }, false},
      {"child unreadable", "com.apple.Notes",
       [&](std::int32_t pid) {
         auto child = add(focus_button(pid), "AXGroup");
         desktop.set_attribute_status(child, "AXRole", platform::AxError::CannotComplete);
       },
       false},
      {"unresponsive application", "com.apple.Notes",
       [&](std::int32_t pid) {
         focus_button(pid);
         desktop.set_app_behaviour(pid, {.unresponsive = true});
       },
       false},
  };
  for (const auto& c : cases) {
    auto pid = launch(c.bundle);
    c.arrange(pid);
    EXPECT_EQ(clearly_not_text(pid, c.bundle), c.not_text) << c.name;
    desktop.quit(pid);
  }
}

TEST_F(TextFocusTest, NothingFocusedAndUnknownApplications) {
  auto finder = launch("com.apple.finder", false);
  auto notes = launch("com.apple.Notes", false);
  EXPECT_EQ(read_focus(desktop, finder).kind, FocusRead::Kind::NoFocus);
  EXPECT_TRUE(clearly_not_text(finder, "com.apple.finder"));
  EXPECT_FALSE(clearly_not_text(notes, "com.apple.Notes"));
  focus_button(notes);
  EXPECT_FALSE(clearly_not_text(notes, std::nullopt));  // no bundle id: never judged
  EXPECT_EQ(read_focus(desktop, 0).kind, FocusRead::Kind::Unreadable);
}

TEST_F(TextFocusTest, SearchBelowStopsAtItsBudget) {
  // Hundreds of rows and nothing editable: only an assistant chat app counts that as clearly not text.
  for (const std::string bundle : {"com.anthropic.claudefordesktop", "com.apple.Notes"}) {
    auto pid = launch(bundle);
    auto list = add(*desktop.window(pid), "AXList");
    for (std::size_t i = 0; i <= kTextBelowBudget; ++i) add(list, "AXRow");
    desktop.set_focused_element(list);
    EXPECT_EQ(read_focus(desktop, pid).text_below, TextBelow::Exhausted) << bundle;
    EXPECT_EQ(clearly_not_text(pid, bundle), bundle == "com.anthropic.claudefordesktop") << bundle;
    desktop.quit(pid);
  }
}

TEST_F(TextFocusTest, WindowTextBoxIsTheOneUsableMultiLineBox) {
  struct Case {
    const char* name;
    std::function<void(std::int32_t pid, AxElement window)> arrange;
    bool found;
    std::size_t candidates;
    bool complete;
  };
  std::vector<Case> cases = {
      {"one text area", [](std::int32_t, AxElement) {}, true, 1, true},
      {"text area beside a search field",
       [&](std::int32_t, AxElement w) {
         add(w, "AXTextField", {{"AXValue", std::string("search")}});
       },
       true, 2, true},
      {"text area beside a password box",
       [&](std::int32_t, AxElement w) {
         add(w, "AXTextArea", {{"AXSubrole", std::string("AXSecureTextField")}, {"AXValue", std::string()}});
       },
       true, 2, true},
      {"two text areas", [&](std::int32_t, AxElement w) { add(add(w, "AXGroup"), "AXTextArea"); }, false, 2,
       true},
      {"the only text area is disabled",
       [&](std::int32_t pid, AxElement) {
         desktop.remove_children(*desktop.window(pid));
         add(*desktop.window(pid), "AXTextArea", {{"AXEnabled", false}});
       },
       false, 1, true},
      {"read-only text area",
       [&](std::int32_t pid, AxElement) {
         desktop.set_attribute_settable(*desktop.focused_field(pid), "AXValue", false);
       },
       false, 1, true},
      {"a sheet is open", [&](std::int32_t, AxElement w) { add(w, "AXSheet"); }, false, 1, false},
      {"an element cannot be read",
       [&](std::int32_t, AxElement w) {
         desktop.set_attribute_status(add(w, "AXGroup"), "AXRole", platform::AxError::CannotComplete);
       },
       false, 1, false},
  };
  for (const auto& c : cases) {
    auto pid = launch("com.apple.Notes");
    auto window = *desktop.window(pid);
    auto field = *desktop.focused_field(pid);
    c.arrange(pid, window);
    focus_button(pid);
    auto search = find_window_text_box(desktop, pid, "com.apple.Notes");
    if (c.found) {
      auto* box = std::get_if<WindowTextBox>(&search);
      ASSERT_TRUE(box) << c.name;
      EXPECT_EQ(box->element(), field) << c.name;
    } else {
      auto* none = std::get_if<NoSingleTextBox>(&search);
      ASSERT_TRUE(none) << c.name;
      EXPECT_EQ(none->candidates, c.candidates) << c.name;
      EXPECT_EQ(none->complete, c.complete) << c.name;
    }
    desktop.quit(pid);
  }
}

TEST_F(TextFocusTest, WindowTextBoxIsSearchedInTheFocusedElementsWindow) {
  auto pid =
      desktop.launch({.bundle_id = "com.apple.mail", .name = "Mail", .windows = {"Inbox", "New Message"}});
  auto second = *desktop.window(pid, 1);
  auto body = add(second, "AXTextArea", {{"AXValue", std::string()}});
  auto send = add(second, "AXButton");
  desktop.set_focused_element(send);
  auto search = find_window_text_box(desktop, pid, "com.apple.mail");
  auto* box = std::get_if<WindowTextBox>(&search);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->element(), body);
  EXPECT_TRUE(box->focus_unchanged());
  ASSERT_TRUE(box->focus());
  EXPECT_TRUE(box->has_focus());
  EXPECT_FALSE(box->focus_unchanged());  // the focus is no longer the button seen at search time

  // The focus already in a text box needs no search.
  EXPECT_TRUE(std::holds_alternative<SearchNotNeeded>(find_window_text_box(desktop, pid, "com.apple.mail")));
}

}  // namespace
}  // namespace tivro::pasteboard::text_focus
