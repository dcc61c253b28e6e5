#include "app/llm/env_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/ascii.h"

namespace tivro::llm::env {

std::optional<std::string> read_trimmed(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(core::ascii_trim(v));
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  text = core::ascii_trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  auto v = parse_u64(text);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<float> parse_f32(std::string_view text) {
  text = core::ascii_trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  float value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> parse_flag(std::string_view text) {
  std::string v = core::ascii_lower(core::ascii_trim(text));
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return std::nullopt;
}

std::optional<std::uint32_t> u32(const char* name) {
  auto v = read_trimmed(name);
  return v ? parse_u32(*v) : std::nullopt;
}
std::optional<std::uint64_t> u64(const char* name) {
  auto v = read_trimmed(name);
  return v ? parse_u64(*v) : std::nullopt;
}
std::optional<float> f32(const char* name) {
  auto v = read_trimmed(name);
  return v ? parse_f32(*v) : std::nullopt;
}
std::optional<bool> flag(const char* name) {
  auto v = read_trimmed(name);
  return v ? parse_flag(*v) : std::nullopt;
}
std::optional<std::string> text(const char* name) {
  auto v = read_trimmed(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace tivro::llm::env
