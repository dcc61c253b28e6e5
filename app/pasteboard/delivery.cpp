#include "app/pasteboard/delivery.h"

#include "app/pasteboard/reliability.h"
#include "core/log.h"

namespace tivro::pasteboard {

bool target_pid_is_frontmost(std::optional<std::int32_t> target_pid,
                             std::optional<std::int32_t> frontmost_pid) {
  return target_pid && frontmost_pid && *target_pid == *frontmost_pid;
}

MacosPasteDelivery plan_macos_paste_delivery(const PasteTarget& target, bool target_pid_known,
                                             bool target_is_frontmost, FocusedBeforeStatus focused_before) {
  bool unreliable = focused_snapshot_likely_unavailable(target.bundle_id, target.app_name);
  bool no_verify = paste_snapshot_verification_likely_unavailable(target.bundle_id, target.app_name);
  auto captured_plan =
      no_verify ? MacosPasteDelivery::UnverifiedKeystroke : MacosPasteDelivery::VerifiedKeystroke;
  if (target_pid_known && target_is_frontmost) {
    if (unreliable) return MacosPasteDelivery::MenuPaste;
    switch (focused_before) {
      case FocusedBeforeStatus::CaptureFailed:
        return MacosPasteDelivery::MenuPaste;
      case FocusedBeforeStatus::Captured:
        return captured_plan;
      case FocusedBeforeStatus::NoCapture:
        return MacosPasteDelivery::UnverifiedKeystroke;
    }
  }
  return focused_before == FocusedBeforeStatus::Captured ? captured_plan
                                                         : MacosPasteDelivery::UnverifiedKeystroke;
}

bool plan_autopaste_attempts(const PasteTarget& target, std::optional<std::int32_t> target_pid,
                             std::optional<std::int32_t> frontmost_pid) {
  return target_pid_is_frontmost(target_pid, frontmost_pid) &&
         !focused_snapshot_likely_unavailable(target.bundle_id, target.app_name);
}

std::expected<void, PasteError> run_autopaste_with_retries(std::optional<std::int32_t> target_pid,
                                                           const PasteSettings& settings, bool fast_first,
                                                           const PasteSequences& sequences,
                                                           core::Clock& clock) {
  auto log = core::log::get("tivro::pasteboard::delivery");
  clock.sleep_for(std::chrono::milliseconds(settings.paste_delay_ms));
  if (settings.retry_count == 0)
    return core::fail(PasteErrorKind::KeyEvent, "Auto-paste failed after retries, text in clipboard");
  for (std::uint32_t attempt = 0; attempt < settings.retry_count; ++attempt) {
    bool used_fast = false;
    std::expected<void, PasteError> sent;
    if (attempt == 0 && fast_first && target_pid) {
      used_fast = true;
      sent = sequences.fast_to_pid(*target_pid);
    } else if (target_pid) {
      sent = sequences.robust_to_pid(*target_pid);
    } else {
      sent = sequences.global();
    }
    if (sent) return {};
    if (attempt + 1 == settings.retry_count)
      return core::fail(sent.error().kind, "Auto-paste failed, text in clipboard: " + sent.error().message);
    if (used_fast) {
      log->debug("AutoPaste: fast attempt failed; retrying with robust sequence error={} target_pid={}",
                 sent.error().message, *target_pid);
      continue;
    }
    clock.sleep_for(std::chrono::milliseconds(settings.retry_delay_ms));
    if (target_pid && sequences.robust_hid_to_pid(*target_pid)) {
      log->debug("AutoPaste: HID-source paste sent after retry delay; no further attempts target_pid={}",
                 *target_pid);
      return {};
    }
  }
  return core::fail(PasteErrorKind::KeyEvent, "Auto-paste failed after retries, text in clipboard");
}

bool PasteTargetCircuits::open(std::int32_t pid) {
  auto now = clock_->now();
  std::lock_guard lock(mutex_);
  auto it = until_.find(pid);
  if (it != until_.end() && now < it->second) return false;
  until_[pid] = now + kCooldown;
  return true;
}

bool PasteTargetCircuits::is_open(std::optional<std::int32_t> pid) {
  auto now = clock_->now();
  if (!pid) return false;
  std::lock_guard lock(mutex_);
  auto it = until_.find(*pid);
  if (it == until_.end()) return false;
  if (now < it->second) return true;
  until_.erase(it);
  return false;
}

}  // namespace tivro::pasteboard
