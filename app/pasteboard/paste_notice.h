#pragma once
// Paste cards: when a paste is refused or could not be shown to land, a card on the notice overlay
// tells the user the text is on the clipboard. One card at a time, tied to the paste run (its
// attempt) that made it; it lives 60 seconds from its last announcement, and an unsafe-target card
// whose text is still on the clipboard offers "Paste now" once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/pasteboard/error.h"
#include "app/pasteboard/paste_result.h"
#include "core/runtime.h"

namespace tivro::pasteboard::paste_notice {

inline constexpr std::chrono::seconds kCardLifetime{60};
inline constexpr std::chrono::seconds kExpirySweep{5};

struct RefusedPaste {
  std::optional<std::string> held_text;  // present exactly when a retry is offered
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  core::Clock::time_point shown_at{};
  std::uint64_t retry_id = 0;
  std::uint64_t attempt = 0;
  bool retry_withheld = true;
};

// The notice overlay window and the page's event, as the program's window layer offers them.
struct NoticeSurface {
  std::function<std::expected<void, PasteError>(const Rect& frame)> show_at;
  std::function<void(std::optional<Point> anchor)> position_for_alert;
  std::function<std::expected<void, PasteError>(const AutoPasteBlockedPayload&)>
      emit;  // "auto-paste-blocked"
};

struct NoticeDeps {
  core::Runtime& runtime;
  NoticeSurface surface;
  std::function<std::uint64_t()> newest_paste_id;                // the paste id counter's current value
  std::function<bool(const std::string& text)> clipboard_holds;  // blocking
  std::int32_t own_pid = 0;
};

bool target_is_self(const std::optional<std::string>& bundle_id, std::optional<std::int32_t> pid,
                    std::int32_t own_pid);
bool paste_result_target_known(bool has_pid, std::int32_t pid, const std::optional<std::string>& app_name);

class PasteNotices {
 public:
  explicit PasteNotices(NoticeDeps deps);
  ~PasteNotices();
  PasteNotices(const PasteNotices&) = delete;
  PasteNotices& operator=(const PasteNotices&) = delete;

  // Starts the notice task and returns at once; never fails.
  void announce(std::uint64_t attempt, BlockContext context, std::string text,
                std::optional<std::int32_t> pid);
  // The live card when `retry_id` is its id and it offers a retry (the card is consumed).
  std::optional<RefusedPaste> take(std::uint64_t retry_id);
  // Retires `attempt` (closing its card, or keeping a card still on its way from showing).
  void discard(std::uint64_t attempt);
  // The overlay page has loaded: shows the queued card if its attempt is still live.
  void overlay_ready();

  std::optional<RefusedPaste> current() const;
  std::uint64_t retired_mark() const;
  std::optional<AutoPasteBlockedPayload> pending_alert() const;
  // Blocks until every notice task started so far has ended (on the runtime's clock).
  void wait_for_notice_tasks();

 private:
  enum class Decision { Skip, Show };
  void notice_task(std::uint64_t attempt, BlockContext context, std::string text);
  Decision decide_locked(std::uint64_t attempt, const BlockContext& context, const std::string& text,
                         bool retry_withheld, std::uint64_t& retry_id);
  void expire_locked(core::Clock::time_point now);
  void retire_locked();
  void display(const AutoPasteBlockedPayload& payload);
  void start_sweep();

  NoticeDeps deps_;
  core::Clock& clock_;
  mutable std::mutex state_mutex_;  // PASTE_NOTICE_STATE
  std::optional<RefusedPaste> current_;
  std::uint64_t retired_ = 0;
  std::atomic<std::uint64_t> next_retry_id_{1};
  std::mutex newest_mutex_;  // NEWEST_CARD_ATTEMPT, held while a card goes out
  std::uint64_t newest_attempt_ = 0;
  mutable std::mutex pending_mutex_;  // PENDING_AUTOPASTE_ALERT
  std::optional<AutoPasteBlockedPayload> pending_;
  std::atomic<bool> overlay_ready_{false};
  std::mutex sweep_mutex_;
  std::optional<core::Task<void>> sweep_;
  std::mutex tasks_mutex_;
  std::vector<core::Task<void>> tasks_;
};

}  // namespace tivro::pasteboard::paste_notice
