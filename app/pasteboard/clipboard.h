#pragma once
// The program's only way to the system clipboard: the one process-wide clipboard lock, writes of a
// text (with its rich renderings and the two marker types), plain reads, the full snapshot of the
// user's clipboard within fixed limits with its plain and guarded restore, and the dictation written
// either at once or as promised data that a provider produces when an application reads it.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/pasteboard/error.h"
#include "app/pasteboard/paste_consumption.h"
#include "app/pasteboard/rich_payload.h"
#include "app/platform/clipboard.h"
#include "core/clock.h"

namespace tivro::pasteboard::clipboard {

// CLIPBOARD_LOCK: around every read, write, snapshot and restore of the clipboard the program makes.
std::mutex& clipboard_lock();

struct ClipboardState {
  std::optional<std::string> text;
  std::int64_t change_count = 0;
  bool operator==(const ClipboardState&) const = default;
};

struct SnapshotEntry {
  std::string type;
  std::string data;
  bool operator==(const SnapshotEntry&) const = default;
};
struct SnapshotItem {
  std::vector<SnapshotEntry> entries;
  bool operator==(const SnapshotItem&) const = default;
};
struct ClipboardSnapshot {
  std::vector<SnapshotItem> items;
  std::optional<std::string> text;
  std::int64_t change_count = 0;
  bool operator==(const ClipboardSnapshot&) const = default;
};

inline constexpr std::size_t kMaxSnapshotItems = 16;
inline constexpr std::size_t kMaxSnapshotTypes = 32;
inline constexpr std::size_t kMaxSnapshotTypeBytes = 8'388'608;
inline constexpr std::size_t kMaxSnapshotTotalBytes = 33'554'432;

struct RestoreOutcome {
  enum class Kind { Restored, ClipboardChanged, TranscriptRetained };
  Kind kind = Kind::Restored;
  std::optional<ClipboardState> retained;  // with TranscriptRetained: the state after writing the text again
};

struct DictationWriteOutcome {
  enum class Kind { Written, ClipboardChanged };
  Kind kind = Kind::Written;
  ClipboardState state;  // with Written
};

struct PromisedPayloadCopy {
  std::string text;
  std::optional<std::string> html;
  std::optional<std::string> rtf;
};

class PromisedDictationProvider;

// The process-wide clipboard layer over the platform clipboard.
class ClipboardAccess {
 public:
  ClipboardAccess(platform::Clipboard& pasteboard,
                  std::shared_ptr<paste_consumption::PasteConsumption> consumption);
  ~ClipboardAccess();

  // ---- Public operations: each takes the clipboard lock itself ----
  [[nodiscard]] std::expected<void, PasteError> write_to_clipboard(const std::string& text);
  [[nodiscard]] std::expected<void, PasteError> write_to_clipboard_contents(
      const std::string& text, const std::optional<RichClipboardPayload>& rich);
  [[nodiscard]] std::expected<std::string, PasteError> read_from_clipboard();
  [[nodiscard]] std::expected<ClipboardState, PasteError> read_clipboard_state();
  [[nodiscard]] std::expected<ClipboardSnapshot, PasteError> read_clipboard_full_snapshot();
  [[nodiscard]] std::expected<void, PasteError> restore_clipboard_snapshot(const ClipboardSnapshot& snapshot);
  [[nodiscard]] std::expected<RestoreOutcome, PasteError> restore_clipboard_snapshot_if_unchanged(
      const ClipboardSnapshot& snapshot, const std::string& dictation_text,
      const std::optional<ClipboardState>& written);

  // Waits at most 1 s (real polling of the lock on the clock) and leaves an unread promised
  // dictation on the clipboard as real data.
  void materialize_promised_dictation_on_exit(core::Clock& clock);

  // ---- With the clipboard lock held by the caller ----
  [[nodiscard]] std::expected<void, PasteError> mark_clipboard_transient();
  // The dictation write: promised form when `read_signal` is given, else direct.
  [[nodiscard]] std::expected<DictationWriteOutcome, PasteError> write_dictation_contents(
      const std::string& text, const std::optional<RichClipboardPayload>& rich,
      std::shared_ptr<paste_consumption::ReadSignal> read_signal, std::int64_t expected_change_count,
      const std::optional<ClipboardSnapshot>& rollback);
  [[nodiscard]] std::expected<ClipboardState, PasteError> read_clipboard_state_locked();
  [[nodiscard]] std::expected<ClipboardSnapshot, PasteError> read_clipboard_full_snapshot_locked();

  bool dictation_is_promised(std::int64_t change_count);
  std::optional<PromisedPayloadCopy> current_promised_payload(std::int64_t change_count);
  // How many promised providers are alive (tests check that replaced ones are released).
  long promised_provider_use_count();

  platform::Clipboard& pasteboard() { return pasteboard_; }

 private:
  [[nodiscard]] std::expected<bool, PasteError> write_snapshot_items(
      const ClipboardSnapshot& snapshot, std::optional<std::int64_t> expected_change_count);
  [[nodiscard]] std::expected<void, PasteError> write_text_item(
      const std::string& text, const std::optional<RichClipboardPayload>& rich);
  std::optional<std::string> current_text_locked(std::int64_t change_count);

  platform::Clipboard& pasteboard_;
  std::shared_ptr<paste_consumption::PasteConsumption> consumption_;

  struct PromisedDictation {
    PromisedPayloadCopy payload;
    std::int64_t change_count = 0;
    std::shared_ptr<PromisedDictationProvider> provider;
  };
  std::mutex promised_mutex_;
  std::optional<PromisedDictation> promised_;
};

// Builds the one text item: plain text, HTML and RTF when the payload renders them, both markers.
platform::ClipboardItem build_text_item(const std::string& text,
                                        const std::optional<RichClipboardPayload>& rich);

}  // namespace tivro::pasteboard::clipboard
