#pragma once
// The desktop's accessibility interface: application elements, attributes and actions. Result codes
// are the system's accessibility status values, since callers branch on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tivro::platform {

enum class AxError : std::int32_t {
  Success = 0,
  Failure = -25200,
  IllegalArgument = -25201,
  InvalidUIElement = -25202,
  InvalidUIElementObserver = -25203,
  CannotComplete = -25204,
  AttributeUnsupported = -25205,
  ActionUnsupported = -25206,
  NotificationUnsupported = -25207,
  NotImplemented = -25208,
  NotificationAlreadyRegistered = -25209,
  NotificationNotRegistered = -25210,
  APIDisabled = -25211,
  NoValue = -25212,
  ParameterizedAttributeUnsupported = -25213,
  NotEnoughPrecision = -25214,
};

constexpr std::int32_t ax_status(AxError e) {
  return static_cast<std::int32_t>(e);
}

// A reference to one element of an application's accessibility tree. Node 0 is the application.
struct AxElement {
  std::int32_t pid = 0;
  std::uint64_t node = 0;
  bool operator==(const AxElement&) const = default;
};

// An attribute value that is neither text, number, flag nor element: only its UTF-8 description, if
// it has one.
struct AxOpaque {
  std::optional<std::string> utf8;
  bool operator==(const AxOpaque&) const = default;
};

// No value, a flag, a number, a text, an element, a list of elements, or another object.
using AxValue = std::variant<std::monostate, bool, std::int64_t, std::string, AxElement,
                             std::vector<AxElement>, AxOpaque>;

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The application element of a process; none when the system makes none.
  virtual std::optional<AxElement> create_application(std::int32_t pid) = 0;
  [[nodiscard]] virtual AxError copy_attribute(const AxElement& element, std::string_view attribute,
                                               AxValue& value) = 0;
  [[nodiscard]] virtual AxError set_attribute(const AxElement& element, std::string_view attribute,
                                              const AxValue& value) = 0;
  [[nodiscard]] virtual AxError perform_action(const AxElement& element, std::string_view action) = 0;
  // Whether the attribute can be changed on the element. A platform that cannot tell answers
  // NotImplemented, which readers treat as a failed read.
  [[nodiscard]] virtual AxError is_attribute_settable(const AxElement& element, std::string_view attribute,
                                                      bool& settable) {
    (void)element;
    (void)attribute;
    settable = false;
    return AxError::NotImplemented;
  }
};

}  // namespace tivro::platform
