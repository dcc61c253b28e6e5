#pragma once
// Data types of the history store shared with its commands.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace tivro::history_types {

// One `history` row. Times are RFC 3339 texts in UTC with a "+00:00" offset, which sort as text.
struct HistoryEntry {
  std::optional<std::int64_t> id;
  std::string entry_id;
  std::string timestamp;
  std::string audio_path;
  std::string transcript_path;
  std::string meta_path;
  std::int64_t audio_size_bytes = 0;
  std::int64_t transcript_size_bytes = 0;
  std::int64_t meta_size_bytes = 0;
  std::int64_t rewrite_size_bytes = 0;
  std::string audio_hash;
  std::int64_t duration_ms = 0;
  std::optional<std::string> quality_tier;
  std::string model_used;
  std::string profile;
  std::optional<std::string> bundle_id;
  std::optional<std::string> app_icon;
  std::optional<std::string> app_context;
  std::string transcript_preview;
  std::optional<std::string> transcript_search_text;
  std::optional<std::string> timestamp_data;
  bool has_timestamps = false;
  bool encrypted = false;
  std::optional<std::string> rewrite_path;
  std::optional<std::string> rewrite_preview;
  std::optional<std::string> rewrite_search_text;
  std::optional<std::string> rewrite_mode;
  std::optional<std::string> rewrite_updated_at;
};

struct ProfessionalNoteEntry {
  std::string id;
  std::string history_entry_id;
  std::optional<std::string> output_path;
};

struct StorageStats {
  std::int64_t total_entries = 0;
  std::int64_t total_bytes = 0;
};

enum class RetentionType { Forever, Days, SizeMb, Restart };

struct RetentionPolicy {
  RetentionType policy_type = RetentionType::Forever;
  std::optional<std::int64_t> value;
  bool operator==(const RetentionPolicy&) const = default;
};

// JSON {"policy_type": "forever"|"days"|"sizemb"|"restart", "value": n|null}. A rule's value below 1
// is refused: it would put the cutoff at or after now, or the size limit at zero, and delete all
// history.
[[nodiscard]] std::expected<RetentionPolicy, core::JsonError> retention_policy_from_json(
    const core::Json& json);
core::Json to_json(const RetentionPolicy& policy);

}  // namespace tivro::history_types
