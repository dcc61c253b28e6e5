#include "core/rfc3339.h"

#include <fmt/format.h>

#include <ctime>

namespace tivro::core {

namespace {

using std::chrono::nanoseconds;

std::string fraction_text(std::int64_t nanos, Rfc3339Fraction fraction) {
  if (fraction == Rfc3339Fraction::Micros) {
    const auto micros = nanos / 1'000;
    if (micros == 0) return {};
    auto text = fmt::format(".{:06}", micros);
    while (text.back() == '0') text.pop_back();
    return text;
  }
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

}  // namespace

std::string format_rfc3339(std::chrono::system_clock::time_point t, std::chrono::seconds offset,
                           Rfc3339Fraction fraction) {
  using namespace std::chrono;
  const auto local = floor<nanoseconds>(t) + offset;
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss time(floor<seconds>(local - day));
  const auto nanos = (local - floor<seconds>(local)).count();
  const auto off = offset.count() < 0 ? -offset.count() : offset.count();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     fraction_text(nanos, fraction), offset.count() < 0 ? '-' : '+', off / 3600,
                     (off % 3600) / 60);
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point t, Rfc3339Fraction fraction) {
  return format_rfc3339(t, std::chrono::seconds(0), fraction);
}

std::string format_rfc3339_local(std::chrono::system_clock::time_point t, Rfc3339Fraction fraction) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return format_rfc3339(t, std::chrono::seconds(tm.tm_gmtoff), fraction);
}

std::optional<std::chrono::sys_time<nanoseconds>> parse_rfc3339(std::string_view t) {
  using namespace std::chrono;
  auto digits = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
    if (pos + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2);
  const auto h = digits(11, 2), mi = digits(14, 2), s = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || t.size() < 20 || t[4] != '-' || t[7] != '-' ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      if (n < 9) nanos = nanos * 10 + (t[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    for (int i = std::min(n, 9); i < 9; ++i) nanos *= 10;
  }
  seconds offset{0};
  if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
    ++pos;
  } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
    const auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
    if (!oh || !om || pos + 3 >= t.size() || t[pos + 3] != ':') return std::nullopt;
    offset = (hours(*oh) + minutes(*om)) * (t[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != t.size() || *mo < 1 || *mo > 12 || *d < 1 || *d > 31) return std::nullopt;
  // A day past the month's end (say February 31) counts on into the next month.
  const sys_days date = year(*y) / month(static_cast<unsigned>(*mo)) / 1d;
  return sys_time<nanoseconds>(date + days(*d - 1) + hours(*h) + minutes(*mi) + seconds(*s) - offset +
                               nanoseconds(nanos));
}

}  // namespace tivro::core
