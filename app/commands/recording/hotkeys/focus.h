#pragma once
// Where dictated text lands: whether focus must be refreshed after a hotkey start or an automatic
// paste, whether the dictation targets the program's own main window, and the two bounded waits for
// the restored application or the main window to take the focus before the paste.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/pasteboard/paste_result.h"
#include "core/clock.h"

namespace tivro::commands::recording::hotkeys {

inline constexpr std::chrono::milliseconds kFocusSettleLimit{120};
inline constexpr std::chrono::milliseconds kFocusSettlePoll{8};
inline constexpr std::chrono::milliseconds kMainWindowFocusLimit{220};
inline constexpr std::chrono::milliseconds kMainWindowFocusPoll{12};

struct SourceApp {
  std::string bundle_id;
  std::int32_t pid = 0;
};

// The desktop as the focus functions see it.
class FocusSurface {
 public:
  virtual ~FocusSurface() = default;
  virtual std::optional<SourceApp> source_app() = 0;
  virtual std::optional<std::int32_t> current_frontmost_pid() = 0;
  // The most recent frontmost application that is not the program itself.
  virtual std::optional<std::int32_t> last_external_frontmost_pid() = 0;
  virtual bool is_own_bundle_id(std::string_view bundle_id) = 0;
  virtual bool focused_snapshot_likely_unavailable(const std::optional<std::string>& bundle_id,
                                                   const std::optional<std::string>& app_name) = 0;
  virtual bool main_window_exists() = 0;
  virtual std::expected<bool, std::string> main_window_visible() = 0;
  virtual std::expected<bool, std::string> main_window_focused() = 0;
  virtual std::expected<void, std::string> show_main_window() = 0;
  virtual std::expected<void, std::string> focus_main_window() = 0;
};

bool should_refresh_focus_after_hotkey_start(FocusSurface& focus, bool backend_active,
                                             bool prefer_internal_target,
                                             const std::optional<std::string>& source_bundle);
bool should_refresh_focus_after_external_autopaste(FocusSurface& focus,
                                                   const pasteboard::PasteResult& result);
bool resolve_prefer_internal_target(FocusSurface& focus, bool requested);

// Waits at most 120 ms for the restored application to be frontmost again.
void settle_focus_after_restore(FocusSurface& focus, core::Clock& clock);
// Brings the main window to the front and waits at most 220 ms for it to report focus.
void focus_main_window_for_internal_target(FocusSurface& focus, core::Clock& clock);

}  // namespace tivro::commands::recording::hotkeys
