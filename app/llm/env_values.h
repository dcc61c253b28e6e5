#pragma once
// Readers of the TIVRO_* environment switches: read when used, trimmed, and "unset" for anything that
// does not parse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivro::llm::env {

std::optional<std::string> read_trimmed(const char* name);

// Parsers of an already-read text (trimmed here too).
std::optional<std::uint32_t> parse_u32(std::string_view text);  // digits, optional leading '+'
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);  // finite only
std::optional<bool> parse_flag(std::string_view text);  // 1/true/yes/on, 0/false/no/off

std::optional<std::uint32_t> u32(const char* name);
std::optional<std::uint64_t> u64(const char* name);
std::optional<float> f32(const char* name);
std::optional<bool> flag(const char* name);
// A non-empty trimmed text.
std::optional<std::string> text(const char* name);

}  // namespace tivro::llm::env
