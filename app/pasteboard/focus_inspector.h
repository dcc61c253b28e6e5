#pragma once
// The frontmost-application record and the checks on it that paste delivery needs: reading which
// application is in front (from a short-lived cache or afresh) and the title of its focused window,
// telling the program's own application from others, and the outcome of the check for blocked
// targets.

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/pasteboard/error.h"
#include "app/pasteboard/paste_result.h"
#include "app/platform/accessibility.h"
#include "app/platform/workspace.h"
#include "core/runtime.h"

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

// How long a detection of the frontmost application may be served again from the cache.
inline constexpr std::chrono::seconds kAppCacheMaxAge{10};
// The longest one read of the desktop may take before it counts as failed: a paste waits for it.
inline constexpr std::chrono::milliseconds kDesktopReadLimit{1000};

// Reads the frontmost application and its focused window; the reads run on the blocking pool. The
// cache holds the last detection, whichever application it was.
class FocusInspector {
 public:
  FocusInspector(platform::Workspace& workspace, platform::Accessibility& ax, core::Runtime& runtime)
      : workspace_(workspace), ax_(ax), runtime_(runtime) {}

  // The frontmost application, from the cache while its last detection is younger than
  // kAppCacheMaxAge (then with that detection's time), else read afresh.
  [[nodiscard]] std::expected<AppInfo, PasteError> get_frontmost_app_with_suggestion();
  // The frontmost application read afresh; the answer replaces the cached one.
  [[nodiscard]] std::expected<AppInfo, PasteError> get_frontmost_app_with_suggestion_fresh();
  // The title of the frontmost application's focused window; an empty title is an error.
  [[nodiscard]] std::expected<std::string, PasteError> read_focused_window_title();

 private:
  [[nodiscard]] std::expected<AppInfo, PasteError> detect(bool use_cache);

  platform::Workspace& workspace_;
  platform::Accessibility& ax_;
  core::Runtime& runtime_;
  std::mutex cache_mutex_;
  std::optional<std::pair<AppInfo, core::Clock::time_point>> cache_;
};

}  // namespace tivro::pasteboard::focus_inspector
