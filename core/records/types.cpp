#include "core/records/types.h"

#include <sodium.h>

#include <array>
#include <chrono>
#include <mutex>

#include "core/expected.h"
#include "core/hex.h"
#include "core/uuid.h"

namespace tivro::core::records {

namespace {

// Canonical text of 32 hex digits (any case).
std::optional<std::string> canonical_from_digits(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  const auto bytes = hex_decode(digits);
  if (!bytes) return std::nullopt;
  return format_uuid(
      std::span<const std::uint8_t, 16>(reinterpret_cast<const std::uint8_t*>(bytes->data()), 16));
}

std::optional<std::string> canonical_from_hyphenated(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return std::nullopt;
    } else {
      digits.push_back(s[i]);
    }
  }
  return canonical_from_digits(digits);
}

struct V7State {
  std::mutex mutex;
  std::uint64_t last_ms = 0;
  unsigned __int128 last_rand = 0;  // 74 bits: rand_a (12) and rand_b (62)
};

constexpr unsigned __int128 kRandMask = (static_cast<unsigned __int128>(1) << 74) - 1;

}  // namespace

RecordId RecordId::new_v7() {
  static V7State state;
  const auto now_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
  if (sodium_init() < 0) std::abort();
  unsigned __int128 fresh = 0;
  randombytes_buf(&fresh, sizeof fresh);
  fresh &= kRandMask;
  std::uint64_t ms;
  unsigned __int128 rand;
  {
    std::lock_guard lock(state.mutex);
    if (now_ms > state.last_ms) {
      ms = now_ms;
      rand = fresh >> 1;  // leave room to count up within the millisecond
    } else {
      ms = state.last_ms;
      rand = state.last_rand + 1 + (fresh & 0xFFFF);
      if (rand > kRandMask) {
        ms += 1;
        rand = fresh >> 1;
      }
    }
    state.last_ms = ms;
    state.last_rand = rand;
  }
  const std::uint64_t rand_a = static_cast<std::uint64_t>(rand >> 62) & 0xFFF;
  const std::uint64_t rand_b = static_cast<std::uint64_t>(rand) & ((1ull << 62) - 1);
  const std::uint64_t hi = (ms << 16) | (0x7ull << 12) | rand_a;
  const std::uint64_t lo = (0x2ull << 62) | rand_b;
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
    bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
  }
  return RecordId(format_uuid(bytes));
}

std::expected<RecordId, RecordError> RecordId::parse(std::string_view text) {
  if (text == "personal") return personal_scope();
  std::optional<std::string> canonical;
  if (text.size() == 32) {
    canonical = canonical_from_digits(text);
  } else if (text.size() == 36) {
    canonical = canonical_from_hyphenated(text);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    canonical = canonical_from_hyphenated(text.substr(1, 36));
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    canonical = canonical_from_hyphenated(text.substr(9));
  }
  if (!canonical) return std::unexpected(RecordError::invalid("bad record id '" + std::string(text) + "'"));
  return RecordId(std::move(*canonical));
}

std::expected<std::optional<RecordId>, RecordError> RecordId::parse_optional(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<RecordId>{};
  auto id = parse(*text);
  if (!id) return std::unexpected(id.error());
  return std::optional<RecordId>{std::move(*id)};
}

PrivacyLabels PrivacyLabels::strictest(const PrivacyLabels& a, const PrivacyLabels& b) {
  PrivacyLabels out;
  out.sensitivity = std::max(a.sensitivity, b.sensitivity);
  out.visibility = a.visibility == Visibility::Shareable && b.visibility == Visibility::Shareable
                       ? Visibility::Shareable
                       : Visibility::Private;
  out.sync_policy = a.sync_policy == SyncPolicy::Synced && b.sync_policy == SyncPolicy::Synced &&
                            out.sensitivity != Sensitivity::Health
                        ? SyncPolicy::Synced
                        : SyncPolicy::DeviceOnly;
  return out;
}

nlohmann::ordered_json to_json(const PrivacyLabels& l) {
  return nlohmann::ordered_json{{"sensitivity", std::string(as_str(l.sensitivity))},
                                {"visibility", std::string(as_str(l.visibility))},
                                {"sync_policy", std::string(as_str(l.sync_policy))}};
}

std::expected<PrivacyLabels, RecordError> labels_from_json(const Json& json) {
  PrivacyLabels l;
  auto field = [&](const char* key) -> std::expected<std::string, RecordError> {
    auto v = json_field<std::string>(json, key);
    if (!v) return std::unexpected(RecordError::invalid(v.error().message));
    return *v;
  };
  auto s = field("sensitivity");
  if (!s) return std::unexpected(s.error());
  auto v = field("visibility");
  if (!v) return std::unexpected(v.error());
  auto p = field("sync_policy");
  if (!p) return std::unexpected(p.error());
  l.sensitivity = TIVRO_TRY(parse_enum<Sensitivity>(*s));
  l.visibility = TIVRO_TRY(parse_enum<Visibility>(*v));
  l.sync_policy = TIVRO_TRY(parse_enum<SyncPolicy>(*p));
  return l;
}

}  // namespace tivro::core::records
