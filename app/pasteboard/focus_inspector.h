#pragma once
// The frontmost-application record and the checks on it that paste delivery needs. The inspector
// that fills these records lives with focus inspection; this file holds the shared shapes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/pasteboard/paste_result.h"

namespace tivro::pasteboard::focus_inspector {

struct AppInfo {
  std::string name;
  std::string bundle_id;
  std::int32_t process_id = 0;
  std::uint64_t detected_at = 0;  // seconds since the epoch
  std::optional<std::string> suggested_llm_mode;
  std::optional<std::string> icon_data_url;
};

inline constexpr std::string_view kOwnBundleId = "com.tivro.desktop";

// True for this program's own bundle id (trimmed, ASCII case ignored) or any id containing "tivro".
bool is_app_bundle_id(std::string_view bundle_id);

// The outcome of the check for targets that must not receive an automatic paste.
struct BlockDecision {
  std::optional<BlockContext> blocked;  // absent: not blocked
};

}  // namespace tivro::pasteboard::focus_inspector
