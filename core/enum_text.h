#pragma once
// Closed enumerations written, shown, parsed and exchanged as fixed texts. A table lists one text per
// enumerator in declaration order (the enumerators count up from zero); parsing is exact and
// case-sensitive. An enumeration's own texts are registered next to it with
//   TIVRO_ENUM_TEXTS(Type, "first", "second", ...);
// in the enumeration's namespace, which gives enum_text(value) and parse_enum_text<Type>(text).
// A second naming of the same enumeration is a plain constexpr EnumTextTable.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tivro::core {

// A text that names no enumerator of `type`.
struct UnknownEnumText {
  std::string type;  // the enumeration's name
  std::string text;
  // "unknown <Type> '<text>'"
  std::string message() const { return "unknown " + type + " '" + text + "'"; }
  bool operator==(const UnknownEnumText&) const = default;
};

template <class E, std::size_t N>
struct EnumTextTable {
  static_assert(std::is_enum_v<E>);
  std::string_view name;                  // the enumeration's name, for messages
  std::array<std::string_view, N> texts;  // one per enumerator, in declaration order

  // Empty (a NUL-terminated "") for a value outside the enumeration; every text is a literal, so
  // text(value).data() is a C string.
  constexpr std::string_view text(E value) const {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? texts[i] : std::string_view("");
  }

  constexpr std::optional<E> find(std::string_view text) const {
    for (std::size_t i = 0; i < N; ++i)
      if (texts[i] == text) return static_cast<E>(i);
    return std::nullopt;
  }

  [[nodiscard]] std::expected<E, UnknownEnumText> parse(std::string_view text) const {
    if (auto v = find(text)) return *v;
    return std::unexpected(UnknownEnumText{std::string(name), std::string(text)});
  }
};

// make_enum_texts<Type>("Type", "first", "second", ...)
template <class E, class... Texts>
constexpr EnumTextTable<E, sizeof...(Texts)> make_enum_texts(std::string_view name, const Texts&... texts) {
  return {name, {std::string_view(texts)...}};
}

// An enumeration with texts registered by TIVRO_ENUM_TEXTS (found by argument-dependent lookup).
template <class E>
concept TextEnum = std::is_enum_v<E> && requires(E e) {
  tivro_enum_texts(e);
};

template <TextEnum E>
inline constexpr auto enum_text_table = tivro_enum_texts(E{});

template <TextEnum E>
constexpr std::string_view enum_text(E value) {
  return enum_text_table<E>.text(value);
}

template <TextEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  return enum_text_table<E>.find(text);
}

template <TextEnum E>
[[nodiscard]] std::expected<E, UnknownEnumText> parse_enum_text(std::string_view text) {
  return enum_text_table<E>.parse(text);
}

}  // namespace tivro::core

#define TIVRO_ENUM_TEXTS(Type, ...)                                  \
  [[maybe_unused]] constexpr auto tivro_enum_texts(Type) {           \
    return ::tivro::core::make_enum_texts<Type>(#Type, __VA_ARGS__); \
  }                                                                  \
  static_assert(true, "")
