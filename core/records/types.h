#pragma once
// The small shared types of the record store: record ids, kinds, privacy labels and their
// combination rule. Enumerations are stored, shown, parsed and exchanged as the same lower
// snake_case texts; parsing is exact and case-sensitive.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/records/enum_text.h"
#include "core/records/error.h"

namespace tivro::core::records {

class RecordId {
 public:
  // A version 7 UUID of the current time; ids made in one process strictly increase.
  static RecordId new_v7();
  // "personal", or any accepted UUID form (simple, hyphenated, braced, "urn:uuid:"), made canonical.
  [[nodiscard]] static std::expected<RecordId, RecordError> parse(std::string_view text);
  static RecordId personal_scope() { return RecordId("personal"); }
  [[nodiscard]] static std::expected<std::optional<RecordId>, RecordError> parse_optional(
      const std::optional<std::string>& text);

  const std::string& str() const { return text_; }
  bool is_personal() const { return text_ == "personal"; }
  auto operator<=>(const RecordId&) const = default;

 private:
  explicit RecordId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

enum class RecordKind {
  Scope,
  ProfileItem,
  Person,
  SentText,
  Import,
  Source,
  Fact,
  Org,
  Item,
  Action,
  Page,
  Edge,
  PageLine,
  MemoryQuestion,
};
inline constexpr int kRecordKindCount = 14;

enum class Sensitivity { Normal, ClientConfidential, Health };
enum class Visibility { Private, Shareable };
enum class SyncPolicy { DeviceOnly, Synced };
enum class OriginRoute { Device, Cloud };

TIVRO_ENUM_TEXTS(RecordKind, "scope", "profile_item", "person", "sent_text", "import", "source", "fact",
                 "org", "item", "action", "page", "edge", "page_line", "memory_question");
TIVRO_ENUM_TEXTS(Sensitivity, "normal", "client_confidential", "health");
TIVRO_ENUM_TEXTS(Visibility, "private", "shareable");
TIVRO_ENUM_TEXTS(SyncPolicy, "device_only", "synced");
TIVRO_ENUM_TEXTS(OriginRoute, "device", "cloud");

struct PrivacyLabels {
  Sensitivity sensitivity = Sensitivity::Normal;
  Visibility visibility = Visibility::Shareable;
  SyncPolicy sync_policy = SyncPolicy::Synced;

  // The label set that respects both: the stricter sensitivity, shareable only when both are,
  // synced only when both are and the result is not health.
  static PrivacyLabels strictest(const PrivacyLabels& a, const PrivacyLabels& b);
  static PrivacyLabels personal_default() { return {}; }
  bool operator==(const PrivacyLabels&) const = default;
};

// Members in the stored order: sensitivity, visibility, sync_policy.
nlohmann::ordered_json to_json(const PrivacyLabels& labels);
[[nodiscard]] std::expected<PrivacyLabels, RecordError> labels_from_json(const Json& json);

}  // namespace tivro::core::records
