#pragma once
// The frontmost-application record and the checks on it that paste delivery needs: telling the
// program's own application from others, and the outcome of the check for blocked targets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/pasteboard/paste_result.h"

namespace tivro::pasteboard::focus_inspector {

inline constexpr std::string_view kOwnBundleId = "com.tivro.desktop";

// True when the bundle id, trimmed and lower-cased in ASCII, is the program's own. Other applications
// whose ids merely contain the program's name are other applications.
bool is_app_bundle_id(std::string_view bundle_id);

struct AppInfo {
  std::string name;
  std::string bundle_id;
  std::int32_t process_id = 0;
  std::uint64_t detected_at = 0;  // seconds since the epoch
  std::optional<std::string> suggested_llm_mode;
  std::optional<std::string> icon_data_url;
};

// The outcome of the check for targets that must not receive an automatic paste.
struct BlockDecision {
  std::optional<BlockContext> blocked;  // absent: not blocked
};

}  // namespace tivro::pasteboard::focus_inspector
