#include "app/program/focus_checkpoints.h"

#include <gtest/gtest.h>

#include "app/platform/sim_desktop.h"
#include "core/sim_clock.h"

namespace tivro::program {
namespace {

TEST(AccessibilityFocusReader, ReadsTheFocusedFieldOfTheFrontApplicationOrSaysWhyNot) {
  core::SimClock clock;
  auto desktop = std::make_shared<platform::SimDesktop>(clock);
  AccessibilityFocusReader reader(desktop, desktop);

  auto nothing = reader.read_focus_checkpoint();
  EXPECT_FALSE(nothing.ax_frontmost_pid);
  EXPECT_TRUE(nothing.raw_error);

  auto editor = desktop->launch({.bundle_id = "com.apple.TextEdit", .name = "TextEdit"});
  desktop->set_frontmost(editor);
  desktop->set_field_text(editor, "Hello");
  auto read = reader.read_focus_checkpoint();
  EXPECT_EQ(read.ax_frontmost_pid, editor);
  EXPECT_EQ(read.ax_focused_pid, editor);
  EXPECT_EQ(read.ax_focused_role, "AXTextArea");
  EXPECT_EQ(read.value_len, 5);
  EXPECT_FALSE(read.raw_error);
  EXPECT_FALSE(read.capture_error);

  // An application that no longer answers: the read is still complete and carries the error.
  desktop->set_app_behaviour(editor, {.unresponsive = true});
  auto stuck = reader.read_focus_checkpoint();
  EXPECT_EQ(stuck.ax_frontmost_pid, editor);
  EXPECT_FALSE(stuck.ax_focused_pid);
  ASSERT_TRUE(stuck.raw_error);
  EXPECT_NE(stuck.raw_error->find("-25204"), std::string::npos) << *stuck.raw_error;

  // A window without a text field: the focused element has no text to capture.
  auto finder = desktop->launch({.bundle_id = "com.apple.finder", .name = "Finder", .text_field = false});
  desktop->set_frontmost(finder);
  auto plain = reader.read_focus_checkpoint();
  EXPECT_EQ(plain.ax_frontmost_pid, finder);
  EXPECT_TRUE(plain.raw_error || plain.capture_error);
}

}  // namespace
}  // namespace tivro::program
