#pragma once
// RFC 3339 date-time text ("2025-06-15T15:06:40.123+02:00"), written and read with <chrono> and fmt.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tivro::core {

// How the fraction of a second is written (none at all when it is zero).
enum class Rfc3339Fraction {
  Micros,  // up to six digits, trailing zeros dropped (".5", ".25", ".000001")
  AutoSi,  // three, six or nine digits: the fewest that hold the nanoseconds exactly
};

// The instant in UTC, written with a "+00:00" offset.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t, Rfc3339Fraction fraction);
// The instant in the process's local time zone, with its offset at that instant.
std::string format_rfc3339_local(std::chrono::system_clock::time_point t, Rfc3339Fraction fraction);
// The instant shifted by `offset` and written with it.
std::string format_rfc3339(std::chrono::system_clock::time_point t, std::chrono::seconds offset,
                           Rfc3339Fraction fraction);

// Reads "YYYY-MM-DD(T|t| )hh:mm:ss[.fraction](Z|z|+hh:mm|-hh:mm)"; digits of the fraction past
// nanoseconds are dropped. Nullopt for anything else.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

}  // namespace tivro::core
