#pragma once
// Synthetic keyboard events by US key code, posted at a tap or to one process.

#include <cstdint>
#include <string>

namespace tivro::platform {

namespace key_code {
inline constexpr std::uint16_t kA = 0;
inline constexpr std::uint16_t kC = 8;
inline constexpr std::uint16_t kV = 9;
inline constexpr std::uint16_t kReturn = 36;
inline constexpr std::uint16_t kTab = 48;
inline constexpr std::uint16_t kSpace = 49;
inline constexpr std::uint16_t kCommand = 55;
inline constexpr std::uint16_t kShift = 56;
inline constexpr std::uint16_t kOption = 58;
inline constexpr std::uint16_t kControl = 59;
}  // namespace key_code

inline constexpr std::uint64_t kEventFlagShift = 0x00020000;
inline constexpr std::uint64_t kEventFlagControl = 0x00040000;
inline constexpr std::uint64_t kEventFlagOption = 0x00080000;
inline constexpr std::uint64_t kEventFlagCommand = 0x00100000;

enum class TapLocation { Hid, Session, AnnotatedSession };
enum class EventSourceState : std::int32_t { Private = -1, CombinedSession = 0, HidSystem = 1 };

struct KeyEvent {
  std::uint16_t key_code = 0;
  bool key_down = true;
  std::uint64_t flags = 0;
  EventSourceState source = EventSourceState::CombinedSession;
  // Text the event carries (UTF-8; the system holds it as UTF-16): typed in place of the key's own
  // character when not empty.
  std::string unicode = {};
  bool operator==(const KeyEvent&) const = default;
};

class InputSynth {
 public:
  virtual ~InputSynth() = default;

  // False when the event could not be created.
  [[nodiscard]] virtual bool post_key(const KeyEvent& event, TapLocation tap) = 0;
  [[nodiscard]] virtual bool post_key_to_pid(const KeyEvent& event, std::int32_t pid) = 0;
};

}  // namespace tivro::platform
