#pragma once
// SHA-256 digests of byte strings.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tivro::core {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// Lower-case hexadecimal form.
std::string sha256_hex(std::string_view bytes);

}  // namespace tivro::core
