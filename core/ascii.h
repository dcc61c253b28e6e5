#pragma once
// ASCII-only text helpers for identifiers, keys, header names, settings values and protocol words.
// They never consult the C locale: only A-Z/a-z change case and only the six ASCII white-space bytes
// are white space; every other byte (UTF-8 included) stays as it is.

#include <algorithm>
#include <string>
#include <string_view>

namespace tivro::core {

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

constexpr bool ascii_is_space(char c) {
  return kAsciiWhiteSpace.find(c) != std::string_view::npos;
}

constexpr char ascii_to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_to_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with A-Z lower-cased; every other byte unchanged.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_to_lower(c);
  return out;
}

// The text with a-z upper-cased; every other byte unchanged.
inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_to_upper(c);
  return out;
}

// Equal when only the case of ASCII letters differs.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_to_lower(x) == ascii_to_lower(y);
         });
}

constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

constexpr bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// The text without leading and trailing bytes of `set` (ASCII white space unless given).
constexpr std::string_view ascii_trim_start(std::string_view text, std::string_view set = kAsciiWhiteSpace) {
  const auto b = text.find_first_not_of(set);
  return b == std::string_view::npos ? std::string_view{} : text.substr(b);
}

constexpr std::string_view ascii_trim_end(std::string_view text, std::string_view set = kAsciiWhiteSpace) {
  const auto e = text.find_last_not_of(set);
  return e == std::string_view::npos ? std::string_view{} : text.substr(0, e + 1);
}

constexpr std::string_view ascii_trim(std::string_view text, std::string_view set = kAsciiWhiteSpace) {
  return ascii_trim_end(ascii_trim_start(text, set), set);
}

}  // namespace tivro::core
