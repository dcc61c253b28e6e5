#include "app/hotkey/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace tivro::hotkey {
namespace {

// Virtual key codes 0..126; empty entries are unnamed keys (modifiers, Caps Lock, Fn and gaps).
constexpr std::array<std::string_view, 127> kKeyCodeNames = {
    "A",   "S",        "D",    "F",    "H",    "G",    "Z",      "X",    "C",    "V",      // 0-9
    "§",   "B",        "Q",    "W",    "E",    "R",    "Y",      "T",    "1",    "2",      // 10-19
    "3",   "4",        "6",    "5",    "=",    "9",    "7",      "-",    "8",    "0",      // 20-29
    "]",   "O",        "U",    "[",    "I",    "P",    "↩",      "L",    "J",    "'",      // 30-39
    "K",   ";",        "\\",   ",",    "/",    "N",    "M",      ".",    "⇥",    "Space",  // 40-49
    "`",   "⌫",        "",     "⎋",    "",     "",     "",       "",     "",     "",       // 50-59
    "",    "",         "",     "",     "F17",  "Num.", "",       "Num*", "",     "Num+",   // 60-69
    "",    "Clear",    "",     "",     "",     "Num/", "Num↩",   "",     "Num-", "F18",    // 70-79
    "F19", "Num=",     "Num0", "Num1", "Num2", "Num3", "Num4",   "Num5", "Num6", "Num7",   // 80-89
    "F20", "Num8",     "Num9", "¥",    "_",    "Num,", "F5",     "F6",   "F7",   "F3",     // 90-99
    "F8",  "F9",       "英数", "F11",  "かな", "F13",  "F16",    "F14",  "",     "F10",    // 100-109
    "",    "F12",      "",     "F15",  "Help", "Home", "PageUp", "⌦",    "F4",   "End",    // 110-119
    "F2",  "PageDown", "F1",   "←",    "→",    "↓",    "↑",                                // 120-126
};

constexpr std::array<std::int64_t, 8> kF13ToF20KeyCodes = {105, 107, 113, 106, 64, 79, 80, 90};

std::string_view named_usage(std::uint32_t usage) {
  static constexpr std::array<std::string_view, 10> kDigits = {"1", "2", "3", "4", "5",
                                                               "6", "7", "8", "9", "0"};
  static constexpr std::array<std::string_view, 5> kControl = {"↩", "⎋", "⌫", "⇥", "Space"};
  static constexpr std::array<std::string_view, 12> kPunctuation = {"-", "=", "[", "]", "\\", "#",
                                                                    ";", "'", "`", ",", ".",  "/"};
  static constexpr std::array<std::string_view, 12> kF1ToF12 = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                                "F7", "F8", "F9", "F10", "F11", "F12"};
  static constexpr std::array<std::string_view, 10> kNavigation = {"Help",     "Home", "PageUp", "⌦", "End",
                                                                   "PageDown", "→",    "←",      "↓", "↑"};
  static constexpr std::array<std::string_view, 6> kKeypadOps = {"Clear", "Num/", "Num*",
                                                                 "Num-",  "Num+", "Num↩"};
  static constexpr std::array<std::string_view, 11> kKeypadDigits = {
      "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9", "Num0", "Num."};
  static constexpr std::array<std::string_view, 8> kF13ToF20 = {"F13", "F14", "F15", "F16",
                                                                "F17", "F18", "F19", "F20"};
  static constexpr std::array<std::string_view, 26> kLetters = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                                "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                                                "S", "T", "U", "V", "W", "X", "Y", "Z"};

  if (usage >= 0x04 && usage <= 0x1D) return kLetters[usage - 0x04];
  if (usage >= 0x1E && usage <= 0x27) return kDigits[usage - 0x1E];
  if (usage >= 0x28 && usage <= 0x2C) return kControl[usage - 0x28];
  if (usage >= 0x2D && usage <= 0x38) return kPunctuation[usage - 0x2D];
  if (usage >= 0x3A && usage <= 0x45) return kF1ToF12[usage - 0x3A];
  if (usage >= 0x49 && usage <= 0x52) return kNavigation[usage - 0x49];
  if (usage >= 0x53 && usage <= 0x58) return kKeypadOps[usage - 0x53];
  if (usage >= 0x59 && usage <= 0x63) return kKeypadDigits[usage - 0x59];
  if (usage == 0x64) return "§";
  if (usage >= 0x68 && usage <= 0x6F) return kF13ToF20[usage - 0x68];
  if (usage == 0x88) return "かな";
  if (usage == 0x8A) return "英数";
  return {};
}

}  // namespace

void UnifiedKeyState::update_modifier_from_key_event_flags(std::uint64_t flags) {
  cmd = (flags & kFlagMaskCommand) != 0;
  shift = (flags & kFlagMaskShift) != 0;
  ctrl = (flags & kFlagMaskControl) != 0;
  alt = (flags & kFlagMaskAlternate) != 0;
  if ((flags & kFlagMaskSecondaryFn) == 0) {
    flags_fn = false;
    fn_pressed = hid_fn;
  }
}

void UnifiedKeyState::update_modifier_from_flags(std::uint64_t flags) {
  update_modifier_from_key_event_flags(flags);
  flags_fn = (flags & kFlagMaskSecondaryFn) != 0;
  fn_pressed = hid_fn || flags_fn;
}

void UnifiedKeyState::reset() {
  key_code.reset();
  std::vector<std::uint32_t>().swap(hid_keys);
  fn_pressed = cmd = alt = shift = ctrl = flags_fn = hid_fn = false;
}

std::string UnifiedKeyState::to_string() const {
  std::string out;
  if (cmd) out += "⌘";
  if (ctrl) out += "⌃";
  if (alt) out += "⌥";
  if (shift) out += "⇧";
  bool main_is_f13_to_f20 = false;
  if (key_code) {
    main_is_f13_to_f20 =
        std::find(kF13ToF20KeyCodes.begin(), kF13ToF20KeyCodes.end(), *key_code) != kF13ToF20KeyCodes.end();
  } else if (!hid_keys.empty()) {
    main_is_f13_to_f20 = hid_keys.front() >= 0x68 && hid_keys.front() <= 0x6F;
  }
  if (fn_pressed && !main_is_f13_to_f20) out += "Fn";
  if (key_code) {
    out += key_code_name(*key_code);
  } else if (!hid_keys.empty()) {
    out += hid_usage_name(hid_keys.front());
  }
  return out;
}

std::string key_code_name(std::int64_t code) {
  if (code >= 0 && code < static_cast<std::int64_t>(kKeyCodeNames.size()) && !kKeyCodeNames[code].empty()) {
    return std::string(kKeyCodeNames[code]);
  }
  return fmt::format("Key{}", code);
}

std::string hid_usage_name(std::uint32_t usage) {
  auto name = named_usage(usage);
  if (!name.empty()) return std::string(name);
  return fmt::format("Key{:02X}", usage);
}

}  // namespace tivro::hotkey
