#include "app/pasteboard/dictation_clipboard.h"

#include "app/base/sanitization.h"
#include "app/utils/runtime_safety.h"
#include "core/log.h"

namespace tivro::pasteboard {
namespace {

using namespace std::chrono_literals;
using clipboard::ClipboardSnapshot;
using clipboard::ClipboardState;

TIVRO_DEFINE_LOGGER("tivro::pasteboard");

// Applications reach the log as hashes, never by name.
std::string hashed(const std::string& s) {
  return s.empty() ? s : utils::sanitization::hash_identifier(s);
}

}  // namespace

bool pending_restore_still_current(const ClipboardState& state, const PendingClipboardRestore& pending) {
  if (!state.text || *state.text != pending.dictation_text) return false;
  return !pending.after_write || pending.after_write->change_count == state.change_count;
}

DictationClipboard::DictationClipboard(clipboard::ClipboardAccess& access, PasteTargetCircuits& circuits,
                                       platform::Accessibility& ax, core::Runtime& runtime,
                                       MainThreadProbe main_thread_responsive)
    : access_(access),
      circuits_(circuits),
      ax_(ax),
      runtime_(runtime),
      main_thread_responsive_(std::move(main_thread_responsive)) {}

DictationClipboard::~DictationClipboard() {
  wait_for_restore_tasks();
}

std::optional<PendingClipboardRestore> DictationClipboard::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

void DictationClipboard::withdraw_pending_restore(std::uint64_t restore_id) {
  std::lock_guard lock(pending_mutex_);
  if (pending_ && pending_->restore_id == restore_id) pending_.reset();
}

std::expected<DictationClipboardWrite, PasteError> DictationClipboard::write_dictation_to_clipboard(
    const std::string& text, const std::optional<RichClipboardPayload>& rich,
    std::shared_ptr<paste_consumption::ReadSignal> read_signal) {
  std::lock_guard registry(pending_mutex_);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::optional<ClipboardSnapshot> snapshot;
    std::int64_t expected = 0;
    auto take_snapshot = [&](const char* warning) -> std::expected<void, PasteError> {
      std::lock_guard lock(clipboard::clipboard_lock());
      auto taken = access_.read_clipboard_full_snapshot_locked();
      if (taken) {
        expected = taken->change_count;
        snapshot = std::move(*taken);
        return {};
      }
      logger()->warn("{} error={}", warning, taken.error().message);
      return std::unexpected(taken.error());
    };
    if (!pending_) {
      if (!take_snapshot("Clipboard could not be preserved; continuing dictation paste without restore")) {
        std::lock_guard lock(clipboard::clipboard_lock());
        auto state = access_.read_clipboard_state_locked();
        if (!state)
          return core::fail(state.error().kind, "Unable to inspect the clipboard before dictation write: " +
                                                    state.error().message);
        expected = state->change_count;
      }
    } else {
      std::expected<ClipboardState, PasteError> state;
      {
        std::lock_guard lock(clipboard::clipboard_lock());
        state = access_.read_clipboard_state_locked();
      }
      if (!state)
        return core::fail(
            state.error().kind,
            "Unable to validate pending clipboard restore before dictation write: " + state.error().message);
      if (pending_restore_still_current(*state, *pending_)) {
        snapshot = pending_->snapshot;
        expected = state->change_count;
      } else if (!take_snapshot(
                     "Newer clipboard could not be preserved; continuing dictation paste without restore")) {
        expected = state->change_count;
      }
    }

    std::shared_ptr<paste_consumption::ReadSignal> signal;
    if (read_signal && snapshot) {
      if (!main_thread_responsive_ || main_thread_responsive_(50ms))
        signal = read_signal;
      else
        logger()->info("Main thread busy; dictation written without a read signal");
    }

    std::expected<clipboard::DictationWriteOutcome, PasteError> written;
    {
      std::lock_guard lock(clipboard::clipboard_lock());
      written = guarded(utils::runtime_safety::runtime_try(
          [&] { return access_.write_dictation_contents(text, rich, signal, expected, snapshot); }));
    }
    if (!written) return std::unexpected(written.error());
    if (written->kind == clipboard::DictationWriteOutcome::Kind::Written) {
      DictationClipboardWrite out{snapshot, written->state, std::nullopt, signal != nullptr};
      // The write registers the restore itself, under the registry lock it already holds, so that
      // the user's clipboard stays recoverable even if the paste run is abandoned after this point.
      if (snapshot) {
        auto id = next_restore_id_.fetch_add(1);
        pending_ = PendingClipboardRestore{*snapshot, text, written->state, id};
        out.restore_id = id;
      } else {
        pending_.reset();
      }
      return out;
    }
    if (attempt < 3)
      logger()->debug("Clipboard changed during dictation snapshot capture; retrying attempt={}", attempt);
  }
  return core::fail(PasteErrorKind::Clipboard, "Clipboard kept changing while preparing the dictation paste");
}

std::expected<std::uint64_t, PasteError> DictationClipboard::register_pending_clipboard_restore(
    ClipboardSnapshot snapshot, std::string dictation_text, std::optional<ClipboardState> after_write) {
  auto id = next_restore_id_.fetch_add(1);
  std::lock_guard lock(pending_mutex_);
  pending_ =
      PendingClipboardRestore{std::move(snapshot), std::move(dictation_text), std::move(after_write), id};
  return id;
}

std::expected<std::uint64_t, PasteError> DictationClipboard::schedule_guarded_clipboard_restore(
    Schedule schedule) {
  std::uint64_t id = schedule.restore_id;
  if (!schedule.already_registered) {
    if (!schedule.snapshot) return core::fail(PasteErrorKind::Clipboard, "No clipboard snapshot to restore");
    auto registered =
        register_pending_clipboard_restore(*schedule.snapshot, schedule.dictation_text, schedule.after_write);
    if (!registered) return registered;
    id = *registered;
  }
  auto task = runtime_.spawn(
      [this, schedule = std::move(schedule), id]() mutable { run_restore_task(std::move(schedule), id); },
      "guarded clipboard restore");
  std::lock_guard lock(tasks_mutex_);
  tasks_.push_back(std::move(task));
  return id;
}

void DictationClipboard::wait_for_restore_tasks() {
  std::vector<core::Task<void>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks = std::move(tasks_);
  }
  // Waits on the runtime's clock, so that a simulated clock can be moved while restores are parked.
  auto& clock = runtime_.clock();
  // Only the end of each restore matters here; a restore that failed was reported where it ran.
  for (auto& t : tasks) static_cast<void>(t.wait_until(clock, core::Clock::time_point::max()));
}

bool DictationClipboard::target_unresponsive(std::optional<std::int32_t> pid) {
  if (!pid) return false;
  auto probe = utils::runtime_safety::runtime_try([&] {
    auto app = ax_.create_application(*pid);
    if (!app) return false;
    platform::AxValue value;
    return ax_.copy_attribute(*app, "AXFocusedUIElement", value) == platform::AxError::CannotComplete;
  });
  return probe.value_or(false);
}

void DictationClipboard::run_restore_task(Schedule schedule, std::uint64_t restore_id) {
  auto& clock = runtime_.clock();
  auto deadline = clock.now() + std::chrono::milliseconds(schedule.delay_ms);
  wait_for_restore_window(deadline, restore_id, schedule.read_signal);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    bool unresponsive = target_unresponsive(schedule.target_pid);
    while (schedule.read_signal && clock.now() < deadline) {
      wait_for_restore_window(deadline, restore_id, schedule.read_signal);
      unresponsive = target_unresponsive(schedule.target_pid);
    }
    if (unresponsive && schedule.target_pid && circuits_.open(*schedule.target_pid))
      logger()->warn(
          "AutoPaste circuit opened after the target app became unresponsive bundle={} app={} target_pid={} "
          "cooldown_ms=300000",
          hashed(schedule.bundle), hashed(schedule.app), *schedule.target_pid);
    auto outcome = run_guarded_clipboard_restore_attempt(
        restore_id, attempt, unresponsive, ReadWindow{schedule.read_signal != nullptr, deadline},
        schedule.bundle, schedule.app);
    if (outcome == RestoreAttemptOutcome::Finished) return;
    if (outcome == RestoreAttemptOutcome::Exhausted) {
      logger()->warn(
          "Guarded clipboard restore exhausted retry attempts; keeping restore pending bundle={} app={} "
          "restore_id={}",
          hashed(schedule.bundle), hashed(schedule.app), restore_id);
      return;
    }
    if (attempt < 3) clock.sleep_for(250ms);
  }
}

void DictationClipboard::wait_for_restore_window(
    core::Clock::time_point deadline, std::uint64_t restore_id,
    const std::shared_ptr<paste_consumption::ReadSignal>& read_signal) {
  auto& clock = runtime_.clock();
  if (!read_signal) {
    clock.sleep_until(deadline);
    return;
  }
  while (clock.now() < deadline) {
    auto left = deadline - clock.now();
    clock.sleep_for(left > 20ms ? core::Clock::duration(20ms) : left);
  }
  logger()->info("Clipboard restore after grace window (no read signal) restore_id={}", restore_id);
}

RestoreAttemptOutcome DictationClipboard::run_guarded_clipboard_restore_attempt(
    std::uint64_t restore_id, int attempt, bool target_unresponsive, std::optional<ReadWindow> window,
    const std::string& bundle, const std::string& app) {
  std::lock_guard registry(pending_mutex_);
  if (!pending_ || pending_->restore_id != restore_id) {
    logger()->debug(
        "Guarded clipboard restore superseded by a newer dictation bundle={} app={} restore_id={}",
        hashed(bundle), hashed(app), restore_id);
    return RestoreAttemptOutcome::Finished;
  }
  auto record = *pending_;
  auto retry_or_exhausted = attempt < 3 ? RestoreAttemptOutcome::Retry : RestoreAttemptOutcome::Exhausted;
  if (window && window->has_read_signal && runtime_.clock().now() < window->deadline) {
    logger()->info(
        "Guarded clipboard restore deferred while the target is still reading bundle={} app={} attempt={} "
        "restore_id={}",
        hashed(bundle), hashed(app), attempt, restore_id);
    return RestoreAttemptOutcome::Retry;
  }
  if (target_unresponsive) {
    logger()->info(
        "Guarded clipboard restore deferred while the target app is unresponsive bundle={} app={} "
        "attempt={} restore_id={}",
        hashed(bundle), hashed(app), attempt, restore_id);
    return retry_or_exhausted;
  }
  auto outcome = access_.restore_clipboard_snapshot_if_unchanged(record.snapshot, record.dictation_text,
                                                                 record.after_write);
  using Kind = clipboard::RestoreOutcome::Kind;
  if (outcome) {
    switch (outcome->kind) {
      case Kind::Restored:
        logger()->info("Guarded clipboard restore completed bundle={} app={} attempt={}", hashed(bundle),
                       hashed(app), attempt);
        pending_.reset();
        return RestoreAttemptOutcome::Finished;
      case Kind::ClipboardChanged:
        logger()->info("Guarded clipboard restore skipped because clipboard changed bundle={} app={}",
                       hashed(bundle), hashed(app));
        pending_.reset();
        return RestoreAttemptOutcome::Finished;
      case Kind::TranscriptRetained:
        logger()->warn(
            "Guarded clipboard restore failed; transcript retained for retry bundle={} app={} attempt={}",
            hashed(bundle), hashed(app), attempt);
        pending_->after_write = outcome->retained;
        return retry_or_exhausted;
    }
  }
  logger()->warn("Guarded clipboard restore attempt failed bundle={} app={} attempt={} error={}",
                 hashed(bundle), hashed(app), attempt, outcome.error().message);
  auto state = access_.read_clipboard_state();
  if (!state) {
    logger()->warn(
        "Guarded restore could not revalidate clipboard after failure bundle={} app={} attempt={} error={}",
        hashed(bundle), hashed(app), attempt, state.error().message);
    return retry_or_exhausted;
  }
  if (pending_restore_still_current(*state, record)) return retry_or_exhausted;
  logger()->info("Guarded clipboard restore retry canceled because clipboard changed bundle={} app={}",
                 hashed(bundle), hashed(app));
  pending_.reset();
  return RestoreAttemptOutcome::Finished;
}

}  // namespace tivro::pasteboard
