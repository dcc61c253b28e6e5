#pragma once
// What the hotkey stop flow records and reports about delivery: stage timings merged into the stop
// pipeline's timings record and logged once per stop with the paste timings, the paste verification
// label, the emphasis delivery record, and the clipboard-only fallback that tells the pages why
// delivery gave up.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/state_cell.h"
#include "app/commands/recording/error.h"
#include "app/hotkey/monitor.h"
#include "app/pasteboard/error.h"
#include "app/pasteboard/paste_result.h"
#include "app/pasteboard/rich_payload.h"

namespace tivro::commands::recording::hotkeys {

// The stop pipeline's timings of the latest stop: a JSON object as text, or empty.
using StopTimingsRecord = LockCell<std::optional<std::string>>;

// Merges stage timings into an existing record; never creates one.
void note_stop_stage_timings(StopTimingsRecord& record,
                             const std::vector<std::pair<std::string, std::uint64_t>>& entries);

struct StopBreakdown {
  std::optional<std::uint64_t> paste_ms;
  std::optional<std::uint64_t> stop_to_paste_ms;
  std::optional<pasteboard::PasteMethod> paste_method;
  std::optional<bool> paste_success;
  std::optional<std::string> paste_error;
  std::optional<bool> paste_skipped;
  std::optional<std::uint64_t> focus_restore_ms;
  std::optional<std::string> focus_restore_outcome;
  std::optional<std::uint64_t> focus_settle_ms;
  std::optional<std::uint64_t> paste_prep_ms;
  std::optional<bool> paste_verified;
  std::optional<std::string> paste_verification_mode;
  std::optional<std::uint64_t> paste_dispatch_ms;
  std::optional<std::uint64_t> paste_verification_ms;
};

// Takes the record out and logs it with the breakdown under `label`; only the first call of a stop logs.
void emit_stop_breakdown(StopTimingsRecord& record, std::string_view label, const StopBreakdown& breakdown);

std::optional<std::string> paste_verification_mode_for_result(const pasteboard::PasteResult& result);

struct EmphasisSummary {
  std::optional<std::string> emphasis_mode;
  std::optional<std::string> emphasis_target;
  bool llm_emphasis_present = false;
  std::optional<std::size_t> rich_segment_count;
  bool rich_html_generated = false;
  bool rich_rtf_generated = false;
};
void log_emphasis_delivery_result(const std::optional<EmphasisSummary>& summary,
                                  const pasteboard::PasteResult& result);

// What the clipboard-only fallback needs of the application.
struct StopTailDeps {
  hotkey::HotkeyAppHandle app;
  std::function<std::expected<void, RecordingError>(const std::string&,
                                                    const std::optional<pasteboard::RichClipboardPayload>&)>
      write_to_clipboard_contents;
  // The bundle id of the dictation's source application, if one is known.
  std::function<std::optional<std::string>()> source_bundle_id;
  // Broadcasts an idle recording state with the current duration (0 when unreadable).
  std::function<void()> broadcast_idle;
};

void emit_stop_tail_diagnostic(const hotkey::HotkeyAppHandle& app, std::string_view phase,
                               std::string_view outcome, std::string message);
void force_idle_after_stop_tail_fallback(const StopTailDeps& deps);
pasteboard::PasteResult clipboard_only_paste_result(const StopTailDeps& deps,
                                                    std::optional<std::string> language,
                                                    std::optional<std::string> script_hint,
                                                    std::string message);
// Leaves the transcript on the clipboard. When the clipboard write itself fails the result says so:
// success false, with the combined detail as its message.
pasteboard::PasteResult copy_transcript_to_clipboard_only(
    const StopTailDeps& deps, const std::string& text,
    const std::optional<pasteboard::RichClipboardPayload>& rich, std::optional<std::string> language,
    std::optional<std::string> script_hint, std::string_view phase, std::string_view outcome,
    std::string detail);

}  // namespace tivro::commands::recording::hotkeys
