#pragma once
// System-wide shortcuts registered with the operating system: a modifier set and a main key named by
// its keyboard-event code ("KeyA", "Digit1", "F5", "Space", ...). Equal combinations always get equal
// identifiers; presses and releases arrive on one process-wide channel by identifier.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/channel.h"

namespace tivro::platform {

enum ShortcutModifier : std::uint32_t {
  kShortcutCommand = 1,
  kShortcutControl = 2,
  kShortcutOption = 4,
  kShortcutShift = 8,
};

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::string code;
  bool operator==(const Shortcut&) const = default;
  // Derived from the modifiers and the key alone.
  std::uint32_t id() const;
};

enum class ShortcutFailureKind {
  OsError,            // an operating-system error
  InvalidShortcut,    // a shortcut or key the facility cannot recognise
  OsRejected,         // the operating system refused the registration (taken elsewhere included)
  AlreadyRegistered,  // the combination is already registered in this process
  Other,
};

struct ShortcutError {
  ShortcutFailureKind kind = ShortcutFailureKind::Other;
  std::string message;
};

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  std::uint32_t id = 0;
  ShortcutState state = ShortcutState::Pressed;
};

class ShortcutFacility {
 public:
  virtual ~ShortcutFacility() = default;
  [[nodiscard]] virtual std::expected<void, ShortcutError> register_shortcut(const Shortcut& shortcut) = 0;
  [[nodiscard]] virtual std::expected<void, ShortcutError> unregister_shortcut(const Shortcut& shortcut) = 0;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails with OsError when the system refuses to install the facility's event handler.
  [[nodiscard]] virtual std::expected<std::shared_ptr<ShortcutFacility>, ShortcutError> create_facility() = 0;
  // The process-wide channel of press and release notifications.
  virtual std::shared_ptr<core::Channel<ShortcutEvent>> press_channel() = 0;
};

}  // namespace tivro::platform
