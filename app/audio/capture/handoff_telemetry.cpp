#include "app/audio/capture/handoff_telemetry.h"

#include "core/enum_text.h"
#include "core/uuid.h"

namespace tivro::audio::capture {

const char* continuity_break_name(CaptureContinuityBreak b) {
  static constexpr auto kTexts = core::make_enum_texts<CaptureContinuityBreak>(
      "CaptureContinuityBreak", "source_error", "source_panic", "native_restart_failed", "native_restart_gap",
      "drain_failed", "handoff_loss");
  return kTexts.text(b).data();
}

AudioCaptureHandoffTelemetry::AudioCaptureHandoffTelemetry()
    : handoff_id_(core::new_uuid_v4()), stop_fence_(std::make_shared<StopFence>()) {}

void AudioCaptureHandoffTelemetry::raise(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
  std::uint64_t cur = counter.load();
  while (cur < value && !counter.compare_exchange_weak(cur, value)) {
  }
}

void AudioCaptureHandoffTelemetry::lower(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  std::uint64_t cur = counter.load();
  while (!counter.compare_exchange_weak(cur, amount > cur ? 0 : cur - amount)) {
  }
}

void AudioCaptureHandoffTelemetry::note_continuity_break(CaptureContinuityBreak b) {
  std::lock_guard l(continuity_mutex_);
  if (!first_break_) first_break_ = b;
}

void AudioCaptureHandoffTelemetry::note_send_attempt(std::uint64_t n) {
  callback_chunks_sent_.fetch_add(1);
  callback_samples_sent_.fetch_add(n);
  std::uint64_t old_c = pending_chunks_.fetch_add(1);
  std::uint64_t old_s = pending_samples_.fetch_add(n);
  raise(max_pending_chunks_, old_c + 1);
  raise(max_pending_samples_, old_s + n);
}

void AudioCaptureHandoffTelemetry::note_send_closed(std::uint64_t n) {
  callback_chunks_closed_.fetch_add(1);
  callback_samples_closed_.fetch_add(n);
  if (n > 0) {
    callback_chunks_dropped_.fetch_add(1);
    callback_samples_dropped_.fetch_add(n);
  }
  lower(pending_chunks_, 1);
  lower(pending_samples_, n);
}

void AudioCaptureHandoffTelemetry::note_received(std::uint64_t n) {
  task_chunks_received_.fetch_add(1);
  task_samples_received_.fetch_add(n);
  lower(pending_chunks_, 1);
  lower(pending_samples_, n);
}

void AudioCaptureHandoffTelemetry::note_buffered(std::uint64_t n) {
  task_chunks_buffered_.fetch_add(1);
  task_samples_buffered_.fetch_add(n);
}

void AudioCaptureHandoffTelemetry::note_skipped_paused(std::uint64_t n) {
  task_chunks_skipped_paused_.fetch_add(1);
  task_samples_skipped_paused_.fetch_add(n);
}

std::pair<bool, std::uint64_t> AudioCaptureHandoffTelemetry::request_backlog_abort_if_over_limit(
    std::uint64_t limit) {
  std::uint64_t p = pending_samples_.load();
  if (p <= limit) return {false, p};
  bool expected = false;
  if (!backlog_abort_requested_.compare_exchange_strong(expected, true)) return {false, p};
  backlog_abort_pending_samples_.store(p);
  backlog_abort_max_pending_samples_.store(max_pending_samples_.load());
  backlog_abort_hard_limit_samples_.store(limit);
  return {true, p};
}

HandoffTelemetrySnapshot AudioCaptureHandoffTelemetry::snapshot() const {
  HandoffTelemetrySnapshot s;
  {
    std::lock_guard l(continuity_mutex_);
    s.continuity_entries = continuity_entries_;
    s.continuity_flag = continuity_flag_;
    s.continuity_break = first_break_ ? first_break_ : second_break_;
  }
  s.callback_chunks_sent = callback_chunks_sent_.load();
  s.callback_samples_sent = callback_samples_sent_.load();
  s.callback_chunks_dropped = callback_chunks_dropped_.load();
  s.callback_samples_dropped = callback_samples_dropped_.load();
  s.callback_chunks_closed = callback_chunks_closed_.load();
  s.callback_samples_closed = callback_samples_closed_.load();
  s.task_chunks_received = task_chunks_received_.load();
  s.task_samples_received = task_samples_received_.load();
  s.task_chunks_buffered = task_chunks_buffered_.load();
  s.task_samples_buffered = task_samples_buffered_.load();
  s.task_chunks_skipped_paused = task_chunks_skipped_paused_.load();
  s.task_samples_skipped_paused = task_samples_skipped_paused_.load();
  s.pending_chunks = pending_chunks_.load();
  s.pending_samples = pending_samples_.load();
  s.max_pending_chunks = max_pending_chunks_.load();
  s.max_pending_samples = max_pending_samples_.load();
  s.backlog_abort_requested = backlog_abort_requested_.load();
  s.backlog_abort_pending_samples = backlog_abort_pending_samples_.load();
  s.backlog_abort_max_pending_samples = backlog_abort_max_pending_samples_.load();
  s.backlog_abort_hard_limit_samples = backlog_abort_hard_limit_samples_.load();
  return s;
}

}  // namespace tivro::audio::capture
