#pragma once
// Where dictated text lands: whether focus must be refreshed after a hotkey start or an automatic
// paste, whether the dictation targets the program's own main window, and the two bounded waits for
// the restored application or the main window to take the focus before the paste. Also the focus
// checkpoint: one log record of the whole focus picture at fixed points of the start and stop flows,
// for telling afterwards why a paste landed where it did.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/recording/error.h"
#include "app/pasteboard/paste_result.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/runtime.h"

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
  [[nodiscard]] virtual std::expected<bool, RecordingError> main_window_visible() = 0;
  [[nodiscard]] virtual std::expected<bool, RecordingError> main_window_focused() = 0;
  [[nodiscard]] virtual std::expected<void, RecordingError> show_main_window() = 0;
  [[nodiscard]] virtual std::expected<void, RecordingError> focus_main_window() = 0;
};

// --- focus checkpoints

// What the accessibility interface reports about the focus: the frontmost application, the
// system-wide focused element and the focused text. A read is always complete; its own failures are
// carried in `raw_error` (the focused-element read) and `capture_error` (the focused-text capture).
struct FocusCheckpointRead {
  std::optional<std::int32_t> ax_frontmost_pid;
  std::optional<std::int32_t> ax_focused_pid;
  std::optional<std::string> ax_focused_role;
  std::optional<std::string> ax_focused_subrole;
  std::optional<std::int64_t> capture_element_id;
  std::optional<std::string> capture_role;
  std::optional<std::string> capture_method;
  std::optional<std::string> capture_attr;
  std::optional<std::int64_t> selection_start;
  std::optional<std::int64_t> selection_length;
  std::optional<std::int64_t> value_len;
  std::optional<std::string> raw_error;
  std::optional<std::string> capture_error;
  bool operator==(const FocusCheckpointRead&) const = default;
};

// The focus-read service.
class FocusReader {
 public:
  virtual ~FocusReader() = default;
  virtual FocusCheckpointRead read_focus_checkpoint() = 0;
};

// The source application the service handler recorded for the dictation.
struct CheckpointSourceApp {
  std::optional<std::string> bundle_id;
  std::optional<std::int32_t> pid;
};

// Everything else a checkpoint looks at: the recorded source application, the frontmost process and
// the program's windows by label ("main", "recording-overlay").
class FocusCheckpointSurface {
 public:
  virtual ~FocusCheckpointSurface() = default;
  virtual std::optional<CheckpointSourceApp> source_app_info() = 0;
  virtual std::optional<std::int32_t> current_frontmost_pid() = 0;
  virtual bool window_exists(std::string_view label) = 0;
  [[nodiscard]] virtual std::expected<bool, RecordingError> window_visible(std::string_view label) = 0;
  [[nodiscard]] virtual std::expected<bool, RecordingError> window_focused(std::string_view label) = 0;
};

struct FocusCheckpointRecord {
  std::string checkpoint;
  bool prefer_internal_target = false;
  std::optional<std::string> source_bundle;
  std::optional<std::int32_t> source_pid;
  std::optional<std::int32_t> current_frontmost_pid;
  FocusCheckpointRead focus;
  // Absent when the window does not exist or the query fails.
  std::optional<bool> overlay_visible;
  std::optional<bool> overlay_focused;
  std::optional<bool> main_visible;
  std::optional<bool> main_focused;
  bool operator==(const FocusCheckpointRecord&) const = default;
};

// The record's fields in their fixed order, absent values as null.
core::Json to_json(const FocusCheckpointRecord& record);

// Reads the picture in a fixed order: source application, frontmost process, the overlay and main
// windows (visible, then focused), then the accessibility focus.
FocusCheckpointRecord read_focus_checkpoint_record(FocusCheckpointSurface& surface, FocusReader& reader,
                                                   std::string_view checkpoint, bool prefer_internal_target);

// Writes the info record "macOS focus checkpoint" with the fields of the record, on the caller's
// thread.
void log_macos_focus_snapshot(FocusCheckpointSurface& surface, FocusReader& reader,
                              std::string_view checkpoint, bool prefer_internal_target);
// The same as one job of the runtime's blocking pool, so the caller is not held up by the window and
// accessibility queries; returns at once and never waits for the job.
void log_macos_focus_snapshot_detached(core::Runtime& runtime,
                                       std::shared_ptr<FocusCheckpointSurface> surface,
                                       std::shared_ptr<FocusReader> reader, std::string checkpoint,
                                       bool prefer_internal_target);

// The checkpoints as the start and stop flows take them.
class FocusCheckpoints {
 public:
  virtual ~FocusCheckpoints() = default;
  // A detached checkpoint must not delay the caller.
  virtual void log_focus_snapshot(std::string_view checkpoint, bool prefer_internal_target,
                                  bool detached) = 0;
};

// Checkpoints written by the functions above over one surface and reader, the detached ones on the
// runtime's blocking pool.
class FocusCheckpointLogger final : public FocusCheckpoints {
 public:
  FocusCheckpointLogger(core::Runtime& runtime, std::shared_ptr<FocusCheckpointSurface> surface,
                        std::shared_ptr<FocusReader> reader)
      : runtime_(runtime), surface_(std::move(surface)), reader_(std::move(reader)) {}
  void log_focus_snapshot(std::string_view checkpoint, bool prefer_internal_target, bool detached) override;

 private:
  core::Runtime& runtime_;
  std::shared_ptr<FocusCheckpointSurface> surface_;
  std::shared_ptr<FocusReader> reader_;
};

// --- predicates and waits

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
