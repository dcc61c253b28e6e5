#pragma once
// Delivery at the end of a hotkey stop: the final text goes back into the application the dictation
// started in (focus restored within 1.5 s, pasted within 3 s), or, for a dictation aimed at the
// program itself, through a clipboard-only paste. Whenever a step runs out of time or fails, the text
// is left on the clipboard and the pages are told why.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/recording/hotkeys/focus.h"
#include "app/commands/recording/hotkeys/stop_diagnostics.h"
#include "app/pasteboard/paste_result.h"
#include "app/pasteboard/rich_payload.h"
#include "core/clock.h"
#include "core/task.h"

namespace tivro::commands::recording::hotkeys {

inline constexpr std::chrono::milliseconds kFocusRestoreLimit{1500};
inline constexpr std::chrono::milliseconds kStopPasteLimit{3000};
inline constexpr std::chrono::milliseconds kPrePastePauseFrontmost{25};
inline constexpr std::chrono::milliseconds kPrePastePause{60};
inline constexpr std::chrono::milliseconds kPostPasteRefreshPause{20};

// What the stop pipeline produced, as the stop flow and delivery read it.
struct StopOutcome {
  std::string final_text;
  std::optional<std::string> language;
  std::optional<std::string> script_hint;
  std::optional<pasteboard::RichClipboardPayload> rich_text;
  std::optional<std::string> final_html;
  std::vector<std::string> low_confidence_hints;
  std::vector<std::string> mention_keys;
  bool transformation_applied = false;
  bool no_sound_notice_shown = false;
  bool stop_already_handled = false;
  bool routed_to_ask_box = false;
  std::optional<std::string> warning_kind;
  std::optional<EmphasisSummary> emphasis;
  // The dictation thread's read after a paste; empty when there is none.
  std::function<void(const std::string& final_text)> after_paste_read;
  // Watches what becomes of the sent text; empty when there is none.
  std::function<void(const std::string& session_id, const std::string& final_text,
                     const std::optional<std::string>& bundle_id)>
      sent_text_watch;
};

struct StopPasteRequest {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::string> script_hint;
  std::optional<pasteboard::RichClipboardPayload> rich_text;
  std::vector<std::string> low_confidence_hints;
  std::vector<std::string> mention_keys;
  std::optional<std::uint64_t> paste_sequence;     // none for the self-target paste
  std::shared_ptr<std::atomic<bool>> shared_flag;  // created false; none for the self-target paste
};

using PasteTask = core::Task<std::expected<pasteboard::PasteResult, RecordingError>>;
using FocusTask = core::Task<std::expected<void, RecordingError>>;

// The application behind delivery. The two time-limited operations run as tasks so that a time limit
// can abandon them where they stand.
class StopDeliveryServices {
 public:
  virtual ~StopDeliveryServices() = default;
  [[nodiscard]] virtual FocusTask restore_focus_to_source_app() = 0;
  virtual void release_modifier_keys() = 0;
  virtual std::uint64_t next_paste_sequence() = 0;
  [[nodiscard]] virtual PasteTask paste_transcript(StopPasteRequest request) = 0;
  // Copies the stored paste settings with clipboard-only mode on (the stored ones stay as they are);
  // the error is the text of a poisoned settings lock.
  [[nodiscard]] virtual std::expected<void, RecordingError> copy_paste_settings_clipboard_only() = 0;
  // Pastes with the copy made by copy_paste_settings_clipboard_only.
  [[nodiscard]] virtual PasteTask paste_text_clipboard_only(StopPasteRequest request) = 0;
  // A focus checkpoint in the log; a detached one must not delay the caller.
  virtual void log_focus_snapshot(std::string_view label, bool prefer_internal_target, bool detached) = 0;
};

struct StopDeliveryContext {
  StopDeliveryServices* services = nullptr;
  FocusSurface* focus = nullptr;
  const StopTailDeps* tail = nullptr;
  StopTimingsRecord* timings = nullptr;
  core::Clock* clock = nullptr;
  core::Clock::time_point stop_start{};
  core::Clock::time_point stop_return{};
  bool diagnostics = false;
  bool prefer_internal_target = false;
  bool source_already_frontmost = false;
  bool assistant_panel_visible = false;
};

// How delivery ended, for the stop response.
struct DeliveryResult {
  std::optional<pasteboard::PasteResult> paste;
  bool paste_skipped = false;
  std::string breakdown_label;  // the breakdown record logged for this delivery
};

DeliveryResult deliver_to_external_target(const StopDeliveryContext& ctx, StopOutcome& outcome);
// The only error is the text of a poisoned paste-settings lock.
[[nodiscard]] std::expected<DeliveryResult, RecordingError> deliver_to_self_target(
    const StopDeliveryContext& ctx, StopOutcome& outcome);
void refresh_focus_after_external_autopaste(const StopDeliveryContext& ctx,
                                            const pasteboard::PasteResult& result);

}  // namespace tivro::commands::recording::hotkeys
