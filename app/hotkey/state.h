#pragma once
// What is held on the keyboard right now, as both key sources of the unified hotkey monitor see it,
// and its text form: the combo text ("⌘⇧Space", "⌃⌥K", "Fn") that configured, captured and pressed
// hotkeys are compared by, byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tivro::hotkey {

// Core Graphics event flag bits the key state reads.
inline constexpr std::uint64_t kFlagMaskShift = 0x20000;
inline constexpr std::uint64_t kFlagMaskControl = 0x40000;
inline constexpr std::uint64_t kFlagMaskAlternate = 0x80000;
inline constexpr std::uint64_t kFlagMaskCommand = 0x100000;
inline constexpr std::uint64_t kFlagMaskSecondaryFn = 0x800000;

// Only read or written under the monitor's key-state lock; it has no lock of its own.
struct UnifiedKeyState {
  std::optional<std::int64_t> key_code;  // virtual key code of the main key, from the event tap
  std::vector<std::uint32_t> hid_keys;   // keyboard usages held, from the HID source, oldest first
  bool fn_pressed = false;               // effective Fn: either source reports it down
  bool cmd = false;
  bool alt = false;
  bool shift = false;
  bool ctrl = false;
  bool flags_fn = false;  // Fn as last reported by the event flags
  bool hid_fn = false;    // Fn as last reported by the HID Fn element

  // Flags of a key-down or key-up event: such an event can end an Fn hold but never begin one.
  void update_modifier_from_key_event_flags(std::uint64_t flags);
  // Flags of a flags-changed event.
  void update_modifier_from_flags(std::uint64_t flags);
  void reset();
  std::string to_string() const;

  bool operator==(const UnifiedKeyState&) const = default;
};

// Name of a virtual key code, or "Key" + the code in decimal.
std::string key_code_name(std::int64_t code);
// Name of a keyboard usage (page 0x07), or "Key" + the usage in upper-case hex, two digits at least.
std::string hid_usage_name(std::uint32_t usage);

}  // namespace tivro::hotkey
