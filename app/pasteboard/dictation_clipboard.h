#pragma once
// The dictation on the clipboard with the user's clipboard kept safe: the dictation write takes a
// snapshot of the user's clipboard (or carries an earlier dictation's one forward) and registers it
// as the one pending restore before it returns, so a paste run that is abandoned midway never loses
// the user's clipboard; a scheduled, guarded restore puts it back once the target had time to read
// the dictation, and never over content that is newer than the dictation.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/pasteboard/clipboard.h"
#include "app/pasteboard/delivery.h"
#include "app/pasteboard/paste_consumption.h"
#include "app/platform/accessibility.h"
#include "core/runtime.h"

namespace tivro::pasteboard {

struct PendingClipboardRestore {
  clipboard::ClipboardSnapshot snapshot;
  std::string dictation_text;
  std::optional<clipboard::ClipboardState> after_write;
  std::uint64_t restore_id = 0;
};

struct DictationClipboardWrite {
  std::optional<clipboard::ClipboardSnapshot> snapshot;  // absent when the clipboard could not be kept
  clipboard::ClipboardState after_write;
  std::optional<std::uint64_t> restore_id;  // the pending restore registered for this write
  bool read_signal_used = false;            // the dictation went on as promised data
};

enum class RestoreAttemptOutcome { Retry, Exhausted, Finished };

struct ReadWindow {
  bool has_read_signal = false;
  core::Clock::time_point deadline{};
};

bool pending_restore_still_current(const clipboard::ClipboardState& state,
                                   const PendingClipboardRestore& pending);

class DictationClipboard {
 public:
  // `main_thread_responsive` answers whether the main thread took a probe within the given time.
  using MainThreadProbe = std::function<bool(std::chrono::milliseconds)>;

  DictationClipboard(clipboard::ClipboardAccess& access, PasteTargetCircuits& circuits,
                     platform::Accessibility& ax, core::Runtime& runtime,
                     MainThreadProbe main_thread_responsive);
  ~DictationClipboard();

  [[nodiscard]] std::expected<DictationClipboardWrite, PasteError> write_dictation_to_clipboard(
      const std::string& text, const std::optional<RichClipboardPayload>& rich,
      std::shared_ptr<paste_consumption::ReadSignal> read_signal);

  [[nodiscard]] std::expected<std::uint64_t, PasteError> register_pending_clipboard_restore(
      clipboard::ClipboardSnapshot snapshot, std::string dictation_text,
      std::optional<clipboard::ClipboardState> after_write);

  struct Schedule {
    std::optional<clipboard::ClipboardSnapshot> snapshot;  // ignored when already registered
    std::string dictation_text;
    std::optional<clipboard::ClipboardState> after_write;
    std::uint64_t delay_ms = 0;
    std::shared_ptr<paste_consumption::ReadSignal> read_signal;
    std::optional<std::int32_t> target_pid;
    std::string bundle;
    std::string app;
    bool already_registered = false;
    std::uint64_t restore_id = 0;
  };
  [[nodiscard]] std::expected<std::uint64_t, PasteError> schedule_guarded_clipboard_restore(
      Schedule schedule);

  RestoreAttemptOutcome run_guarded_clipboard_restore_attempt(std::uint64_t restore_id, int attempt,
                                                              bool target_unresponsive,
                                                              std::optional<ReadWindow> window,
                                                              const std::string& bundle,
                                                              const std::string& app);
  void wait_for_restore_window(core::Clock::time_point deadline, std::uint64_t restore_id,
                               const std::shared_ptr<paste_consumption::ReadSignal>& read_signal);

  // Removes the pending restore when it is still the one with `restore_id` (the dictation is to
  // stay on the clipboard for a manual paste).
  void withdraw_pending_restore(std::uint64_t restore_id);

  std::optional<PendingClipboardRestore> pending() const;
  // Blocks until every restore task started so far has ended (tests drive the clock meanwhile).
  void wait_for_restore_tasks();

 private:
  bool target_unresponsive(std::optional<std::int32_t> pid);
  void run_restore_task(Schedule schedule, std::uint64_t restore_id);

  clipboard::ClipboardAccess& access_;
  PasteTargetCircuits& circuits_;
  platform::Accessibility& ax_;
  core::Runtime& runtime_;
  MainThreadProbe main_thread_responsive_;

  mutable std::mutex pending_mutex_;  // PENDING_CLIPBOARD_RESTORE; taken before the clipboard lock
  std::optional<PendingClipboardRestore> pending_;
  std::atomic<std::uint64_t> next_restore_id_{1};

  std::mutex tasks_mutex_;
  std::vector<core::Task<void>> tasks_;
};

}  // namespace tivro::pasteboard
