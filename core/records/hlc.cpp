#include "core/records/hlc.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>

namespace tivro::core::records {

std::string Hlc::encode() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%016llu-%010u-", static_cast<unsigned long long>(wall_ms), counter);
  return buf + node;
}

std::expected<Hlc, RecordError> Hlc::decode(std::string_view text) {
  auto bad = [&] { return std::unexpected(RecordError::invalid("bad hlc '" + std::string(text) + "'")); };
  const auto first = text.find('-');
  if (first == std::string_view::npos) return bad();
  const auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return bad();
  auto parse = [](std::string_view digits, auto& out) {
    if (digits.empty()) return false;
    for (char c : digits)
      if (c < '0' || c > '9') return false;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc{} && ptr == digits.data() + digits.size();
  };
  Hlc h;
  if (!parse(text.substr(0, first), h.wall_ms) ||
      !parse(text.substr(first + 1, second - first - 1), h.counter))
    return bad();
  h.node = std::string(text.substr(second + 1));
  return h;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

HlcClock::HlcClock(std::string node, TimeSource source)
    : node_(std::move(node)), source_(std::move(source)) {}

Hlc HlcClock::now() {
  const std::uint64_t physical = source_();
  std::lock_guard lock(mutex_);
  if (physical > last_wall_) {
    last_wall_ = physical;
    last_counter_ = 0;
  } else if (last_counter_ < std::numeric_limits<std::uint32_t>::max()) {
    ++last_counter_;
  }
  return Hlc{node_, last_wall_, last_counter_};
}

void HlcClock::observe(const Hlc& stamp) {
  std::lock_guard lock(mutex_);
  if (stamp.wall_ms > last_wall_ || (stamp.wall_ms == last_wall_ && stamp.counter > last_counter_)) {
    last_wall_ = stamp.wall_ms;
    last_counter_ = stamp.counter;
  }
}

}  // namespace tivro::core::records
