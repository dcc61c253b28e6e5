#include "app/pasteboard/paste_notice.h"

#include <algorithm>
#include <cctype>

#include "app/pasteboard/focus_inspector.h"
#include "app/pasteboard/session.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::pasteboard::paste_notice {
namespace {

TIVRO_DEFINE_LOGGER("tivro::pasteboard::paste_notice");

}  // namespace

bool target_is_self(const std::optional<std::string>& bundle_id, std::optional<std::int32_t> pid,
                    std::int32_t own_pid) {
  if (bundle_id && focus_inspector::is_app_bundle_id(*bundle_id)) return true;
  return own_pid > 0 && pid && *pid == own_pid;
}

bool paste_result_target_known(bool has_pid, std::int32_t pid, const std::optional<std::string>& app_name) {
  if (!has_pid || pid <= 0 || !app_name) return false;
  auto name = core::ascii_lower(core::ascii_trim(*app_name, " \t\r\n"));
  return !name.empty() && name != "unknown";
}

PasteNotices::PasteNotices(NoticeDeps deps) : deps_(std::move(deps)), clock_(deps_.runtime.clock()) {}

PasteNotices::~PasteNotices() {
  std::optional<core::Task<void>> sweep;
  {
    std::lock_guard lock(sweep_mutex_);
    sweep = std::move(sweep_);
  }
  if (sweep) {
    sweep->request_stop();
    (void)sweep->wait();
  }
  std::vector<core::Task<void>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) (void)t.wait();
}

void PasteNotices::announce(std::uint64_t attempt, BlockContext context, std::string text,
                            std::optional<std::int32_t> pid) {
  if (target_is_self(context.bundle_id, pid, deps_.own_pid)) {
    logger()->info("AutoPaste: no notice; the paste target is Tivro itself reason={}",
                   block_reason_name(context.reason));
    return;
  }
  auto task = deps_.runtime.spawn(
      [this, attempt, context = std::move(context), text = std::move(text)]() mutable {
        notice_task(attempt, std::move(context), std::move(text));
      },
      "paste_notice");
  std::lock_guard lock(tasks_mutex_);
  tasks_.push_back(std::move(task));
}

void PasteNotices::wait_for_notice_tasks() {
  std::vector<core::Task<void>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) (void)t.wait_until(clock_, core::Clock::time_point::max());
}

void PasteNotices::start_sweep() {
  std::lock_guard lock(sweep_mutex_);
  if (sweep_) return;
  sweep_ = deps_.runtime.spawn(
      [this](std::stop_token stop) {
        while (clock_.sleep_for(kExpirySweep, stop)) {
          std::lock_guard state(state_mutex_);
          expire_locked(clock_.now());
        }
      },
      "tivro-paste-notice-expiry");
}

void PasteNotices::notice_task(std::uint64_t attempt, BlockContext context, std::string text) {
  bool holds = false;
  if (deps_.clipboard_holds) {
    auto read = deps_.runtime.spawn_blocking([this, &text] { return deps_.clipboard_holds(text); });
    auto r = read.wait_until(clock_, core::Clock::time_point::max());
    holds = r && *r;
  }
  bool retry_withheld = !(holds && context.reason == BlockReason::UnsafeTarget);
  start_sweep();

  std::uint64_t retry_id = 0;
  Decision decision;
  {
    std::lock_guard lock(state_mutex_);
    decision = decide_locked(attempt, context, text, retry_withheld, retry_id);
  }
  if (decision == Decision::Skip) {
    logger()->info("AutoPaste: no new notice (already showing or closed) reason={}",
                   block_reason_name(context.reason));
    return;
  }

  std::lock_guard newest(newest_mutex_);
  if (attempt < newest_attempt_) {
    logger()->debug("Skipping an older paste attempt's card attempt={} newest={}", attempt, newest_attempt_);
    return;
  }
  newest_attempt_ = attempt;

  AutoPasteBlockedPayload payload;
  payload.app_name = context.app_name;
  payload.bundle_id = context.bundle_id;
  payload.reason = context.reason;
  payload.timestamp = static_cast<std::int64_t>(session::wall_clock_ms(clock_));
  payload.attempt = attempt;
  if (!retry_withheld) payload.retry_id = retry_id;
  payload.text_copied = holds;
  {
    std::lock_guard pending(pending_mutex_);
    pending_ = payload;
  }
  if (!overlay_ready_.load()) {
    logger()->info("Auto-paste overlay not ready; queued alert payload");
    return;
  }
  display(payload);
}

void PasteNotices::display(const AutoPasteBlockedPayload& payload) {
  if (deps_.surface.show_at)
    if (auto shown = deps_.surface.show_at(card_frame(payload)); !shown)
      logger()->warn("Failed to position overlay for auto-paste alert: {}", shown.error().message);
  if (deps_.surface.position_for_alert) deps_.surface.position_for_alert(payload.anchor);
  if (deps_.surface.emit)
    if (auto sent = deps_.surface.emit(payload); !sent)
      logger()->warn("Failed to emit auto-paste-blocked event: {}", sent.error().message);
}

PasteNotices::Decision PasteNotices::decide_locked(std::uint64_t attempt, const BlockContext& context,
                                                   const std::string& text, bool retry_withheld,
                                                   std::uint64_t& retry_id) {
  auto now = clock_.now();
  expire_locked(now);
  if (attempt <= retired_) return Decision::Skip;
  if (!current_ || current_->attempt < attempt) {
    retire_locked();
    retry_id = next_retry_id_.fetch_add(1);
    current_ = RefusedPaste{retry_withheld ? std::nullopt : std::optional(text),
                            context.app_name,
                            context.bundle_id,
                            now,
                            retry_id,
                            attempt,
                            retry_withheld};
    return Decision::Show;
  }
  if (current_->attempt > attempt) {
    retired_ = std::max(retired_, attempt);
    return Decision::Skip;
  }
  current_->shown_at = now;  // the same paste announced again: its card lives on
  return Decision::Skip;
}

void PasteNotices::expire_locked(core::Clock::time_point now) {
  if (current_ && std::chrono::duration_cast<std::chrono::seconds>(now - current_->shown_at) >= kCardLifetime)
    retire_locked();
}

void PasteNotices::retire_locked() {
  if (!current_) return;
  retired_ = std::max(retired_, current_->attempt);
  current_.reset();
}

std::optional<RefusedPaste> PasteNotices::take(std::uint64_t retry_id) {
  std::lock_guard lock(state_mutex_);
  expire_locked(clock_.now());
  if (!current_ || current_->retry_id != retry_id || !current_->held_text) return std::nullopt;
  auto card = std::move(*current_);
  retire_locked();
  current_.reset();
  retired_ = std::max(retired_, card.attempt);
  return card;
}

void PasteNotices::discard(std::uint64_t attempt) {
  auto newest = deps_.newest_paste_id ? deps_.newest_paste_id() : 0;
  if (attempt == 0 || attempt > newest) return;
  std::lock_guard lock(state_mutex_);
  if (current_ && current_->attempt == attempt) current_.reset();
  retired_ = std::max(retired_, attempt);
}

void PasteNotices::overlay_ready() {
  overlay_ready_.store(true);
  std::optional<AutoPasteBlockedPayload> payload;
  {
    std::lock_guard pending(pending_mutex_);
    payload = std::move(pending_);
    pending_.reset();
  }
  if (!payload) return;
  {
    std::lock_guard lock(state_mutex_);
    if (payload->attempt.value_or(0) <= retired_) return;
  }
  display(*payload);
}

std::optional<RefusedPaste> PasteNotices::current() const {
  std::lock_guard lock(state_mutex_);
  return current_;
}

std::uint64_t PasteNotices::retired_mark() const {
  std::lock_guard lock(state_mutex_);
  return retired_;
}

std::optional<AutoPasteBlockedPayload> PasteNotices::pending_alert() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

}  // namespace tivro::pasteboard::paste_notice
