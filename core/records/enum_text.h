#pragma once
// Closed enumerations of the record store are stored, shown, parsed and exchanged as the same lower
// snake_case texts. Each enumeration specialises EnumTexts with its type name and its texts in
// declaration order; parsing is exact and case-sensitive.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "core/records/error.h"

namespace tivro::core::records {

template <class E>
struct EnumTexts;

template <class E>
concept TextEnum = requires {
  EnumTexts<E>::texts;
  EnumTexts<E>::name;
};

template <TextEnum E>
std::string_view as_str(E value) {
  return EnumTexts<E>::texts[static_cast<std::size_t>(value)];
}

// An unknown text is RecordError::Invalid "unknown <Type> '<text>'".
template <TextEnum E>
[[nodiscard]] std::expected<E, RecordError> parse_enum(std::string_view text) {
  const auto& texts = EnumTexts<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text) return static_cast<E>(i);
  return std::unexpected(
      RecordError::invalid("unknown " + std::string(EnumTexts<E>::name) + " '" + std::string(text) + "'"));
}

#define TIVRO_ENUM_TEXTS(Type, ...)                                                     \
  template <>                                                                           \
  struct EnumTexts<Type> {                                                              \
    static constexpr std::string_view name = #Type;                                     \
    static constexpr std::array texts = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

}  // namespace tivro::core::records
