#pragma once
// Hexadecimal text of byte strings: lower-case when written, either case when read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tivro::core {

// Two lower-case digits per byte.
std::string hex_lower(std::string_view bytes);
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The value of one hex digit (either case), or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an even number of hex digits (either case); nullopt for anything else.
std::optional<std::string> hex_decode(std::string_view text);

}  // namespace tivro::core
