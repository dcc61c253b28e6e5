#pragma once
// Hybrid logical clock stamps for record writes: wall milliseconds plus a counter, strictly increasing
// per clock even when the wall clock stands still or steps back. Text form:
// <wall_ms, >=16 digits>-<counter, >=10 digits>-<node>, which sorts like the stamps of one node.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/records/error.h"

namespace tivro::core::records {

struct Hlc {
  std::string node;
  std::uint64_t wall_ms = 0;
  std::uint32_t counter = 0;

  std::string encode() const;
  [[nodiscard]] static std::expected<Hlc, RecordError> decode(std::string_view text);
  bool operator==(const Hlc&) const = default;
};

// Milliseconds since the Unix epoch of the system clock; 0 before the epoch.
std::uint64_t now_ms();

class HlcClock {
 public:
  using TimeSource = std::function<std::uint64_t()>;

  explicit HlcClock(std::string node, TimeSource source = now_ms);

  Hlc now();
  void observe(const Hlc& stamp);
  std::uint64_t read_time() const { return source_(); }
  const std::string& node() const { return node_; }

 private:
  std::string node_;
  TimeSource source_;
  std::mutex mutex_;
  std::uint64_t last_wall_ = 0;
  std::uint32_t last_counter_ = 0;
};

}  // namespace tivro::core::records
