#pragma once
// A system-wide keyboard event tap: an active filter that sees key-down, key-up and flags-changed
// events before the focused application does and may drop them. The event types and field meanings
// are those of Core Graphics, which the callers branch on.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/expected.h"

namespace tivro::platform {

// NotPermitted: the process may not filter input events (no accessibility permission). Failed: the
// system could not create the tap.
enum class EventTapErrorKind { NotPermitted, Failed };
using EventTapError = core::Error<EventTapErrorKind>;

enum class CgEventType : std::uint32_t {
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  TapDisabledByTimeout = 0xFFFFFFFE,
  TapDisabledByUserInput = 0xFFFFFFFF,
};

struct CgKeyEvent {
  CgEventType type = CgEventType::KeyDown;
  std::int64_t key_code = 0;    // virtual key code
  std::uint64_t flags = 0;      // modifier flag bits
  std::int64_t autorepeat = 0;  // non-zero for a repeat of a held key
  std::int64_t source_pid = 0;  // process that posted the event, 0 for hardware
};

enum class TapVerdict { Keep, Drop };

using TapCallback = std::function<TapVerdict(const CgKeyEvent&)>;

class EventTap {
 public:
  virtual ~EventTap() = default;
  virtual void enable(bool enabled) = 0;
  // Delivers events to the callback on the calling thread until `stop` is requested.
  virtual void run(std::stop_token stop) = 0;
};

class KeyEventTap {
 public:
  virtual ~KeyEventTap() = default;
  // Creates an active tap on key-down, key-up and flags-changed events; fails without the
  // accessibility permission.
  [[nodiscard]] virtual std::expected<std::unique_ptr<EventTap>, EventTapError> create_tap(
      TapCallback callback) = 0;
  // Whether this process may post and filter input events (the tap creation check).
  virtual bool post_event_access_granted() const = 0;
  virtual std::int64_t own_pid() const = 0;
};

}  // namespace tivro::platform
