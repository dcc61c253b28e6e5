#include "app/hotkey/state.h"

#include <gtest/gtest.h>

namespace tivro::hotkey {
namespace {

UnifiedKeyState with_key(std::optional<std::int64_t> code, bool cmd = false, bool ctrl = false,
                         bool alt = false, bool shift = false, bool fn = false) {
  UnifiedKeyState s;
  s.key_code = code;
  s.cmd = cmd;
  s.ctrl = ctrl;
  s.alt = alt;
  s.shift = shift;
  s.fn_pressed = fn;
  return s;
}

TEST(UnifiedKeyState, ComboTextOrderAndFnRules) {
  struct Case {
    UnifiedKeyState state;
    const char* combo;
  };
  UnifiedKeyState hid_letters;
  hid_letters.hid_keys = {0x04, 0x05};
  UnifiedKeyState hid_f13_fn;
  hid_f13_fn.hid_keys = {0x68};
  hid_f13_fn.fn_pressed = true;
  const Case cases[] = {
      {with_key(49, /*cmd=*/true, false, false, /*shift=*/true), "⌘⇧Space"},
      // Modifiers print Command, Control, Option, Shift whatever order they are stored in.
      {with_key(40, true, true, true, true), "⌘⌃⌥⇧K"},
      {with_key(std::nullopt, false, true, true), "⌃⌥"},
      {with_key(std::nullopt, false, false, false, false, /*fn=*/true), "Fn"},
      {with_key(105, false, false, false, false, true), "F13"},  // F13..F20 swallow the Fn prefix
      {with_key(90, false, false, false, false, true), "F20"},
      {with_key(125, false, false, false, false, true), "Fn↓"},
      {hid_letters, "A"},  // only the oldest usage is named
      {hid_f13_fn, "F13"},
      {UnifiedKeyState{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.state.to_string(), c.combo);
}

TEST(UnifiedKeyState, KeyEventFlagsCanEndButNeverBeginAnFnHold) {
  UnifiedKeyState s;
  s.update_modifier_from_key_event_flags(kFlagMaskSecondaryFn | kFlagMaskCommand);
  EXPECT_FALSE(s.fn_pressed);
  EXPECT_TRUE(s.cmd);

  s.update_modifier_from_flags(kFlagMaskSecondaryFn);
  EXPECT_TRUE(s.fn_pressed);
  EXPECT_TRUE(s.flags_fn);
  EXPECT_FALSE(s.cmd);
  s.update_modifier_from_key_event_flags(0);
  EXPECT_FALSE(s.fn_pressed);
  EXPECT_FALSE(s.flags_fn);
}

TEST(UnifiedKeyState, HidFnWinsOverFlagsWithoutFn) {
  UnifiedKeyState s;
  s.hid_fn = true;
  s.update_modifier_from_flags(kFlagMaskShift);
  EXPECT_TRUE(s.fn_pressed);
  EXPECT_FALSE(s.flags_fn);
  EXPECT_TRUE(s.shift);
}

TEST(UnifiedKeyState, ResetClearsEverything) {
  UnifiedKeyState s = with_key(3, true, true, true, true, true);
  s.hid_keys = {0x04};
  s.hid_fn = s.flags_fn = true;
  s.reset();
  EXPECT_EQ(s, UnifiedKeyState{});
  EXPECT_EQ(s.to_string(), "");
}

TEST(KeyNames, TablesAndFallbacks) {
  EXPECT_EQ(key_code_name(0), "A");
  EXPECT_EQ(key_code_name(42), "\\");
  EXPECT_EQ(key_code_name(53), "⎋");
  EXPECT_EQ(key_code_name(102), "英数");
  EXPECT_EQ(key_code_name(126), "↑");
  EXPECT_EQ(key_code_name(55), "Key55");  // Command itself is unnamed
  EXPECT_EQ(key_code_name(300), "Key300");
  EXPECT_EQ(key_code_name(-1), "Key-1");
  EXPECT_EQ(hid_usage_name(0x04), "A");
  EXPECT_EQ(hid_usage_name(0x1D), "Z");
  EXPECT_EQ(hid_usage_name(0x27), "0");
  EXPECT_EQ(hid_usage_name(0x45), "F12");
  EXPECT_EQ(hid_usage_name(0x63), "Num.");
  EXPECT_EQ(hid_usage_name(0x6F), "F20");
  EXPECT_EQ(hid_usage_name(0x8A), "英数");
  EXPECT_EQ(hid_usage_name(0x39), "Key39");
  EXPECT_EQ(hid_usage_name(0x8B), "Key8B");
  EXPECT_EQ(hid_usage_name(0xE0), "KeyE0");
  EXPECT_EQ(hid_usage_name(0x01), "Key01");
}

}  // namespace
}  // namespace tivro::hotkey
