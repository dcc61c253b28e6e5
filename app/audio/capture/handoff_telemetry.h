#pragma once
// The shared record of one recording's hand-off between the capture callback and its consumer:
// what was sent, lost, received, buffered or skipped, how far the consumer fell behind, a latched
// backlog abort, the first break of capture continuity, and the recording's stop fence.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/capture/stop_fence.h"

namespace tivro::audio::capture {

enum class CaptureContinuityBreak : std::uint8_t {
  SourceError = 0,
  SourcePanic = 1,
  NativeRestartFailed = 2,
  NativeRestartGap = 3,
  DrainFailed = 4,
  HandoffLoss = 5,
};
const char* continuity_break_name(CaptureContinuityBreak b);

struct HandoffTelemetrySnapshot {
  std::vector<std::uint64_t> continuity_entries;
  bool continuity_flag = false;
  std::uint64_t callback_chunks_sent = 0, callback_samples_sent = 0;
  std::uint64_t callback_chunks_dropped = 0, callback_samples_dropped = 0;
  std::uint64_t callback_chunks_closed = 0, callback_samples_closed = 0;
  std::uint64_t task_chunks_received = 0, task_samples_received = 0;
  std::uint64_t task_chunks_buffered = 0, task_samples_buffered = 0;
  std::uint64_t task_chunks_skipped_paused = 0, task_samples_skipped_paused = 0;
  std::uint64_t pending_chunks = 0, pending_samples = 0;
  std::uint64_t max_pending_chunks = 0, max_pending_samples = 0;
  bool backlog_abort_requested = false;
  std::uint64_t backlog_abort_pending_samples = 0;
  std::uint64_t backlog_abort_max_pending_samples = 0;
  std::uint64_t backlog_abort_hard_limit_samples = 0;
  std::optional<CaptureContinuityBreak> continuity_break;
};

class AudioCaptureHandoffTelemetry {
 public:
  AudioCaptureHandoffTelemetry();

  const std::string& handoff_id() const { return handoff_id_; }
  const std::shared_ptr<StopFence>& stop_fence() const { return stop_fence_; }

  void note_continuity_break(CaptureContinuityBreak b);
  // Sender side, around one send of n samples.
  void note_send_attempt(std::uint64_t n);
  void note_send_closed(std::uint64_t n);
  // Consumer side.
  void note_received(std::uint64_t n);
  void note_buffered(std::uint64_t n);
  void note_skipped_paused(std::uint64_t n);
  // True for the one call that latched the abort; also the pending samples it saw.
  std::pair<bool, std::uint64_t> request_backlog_abort_if_over_limit(std::uint64_t hard_limit_samples);
  HandoffTelemetrySnapshot snapshot() const;

 private:
  static void raise(std::atomic<std::uint64_t>& counter, std::uint64_t value);
  static void lower(std::atomic<std::uint64_t>& counter, std::uint64_t amount);

  std::string handoff_id_;
  std::shared_ptr<StopFence> stop_fence_;
  mutable std::mutex continuity_mutex_;
  std::optional<CaptureContinuityBreak> first_break_;
  std::optional<CaptureContinuityBreak> second_break_;
  std::vector<std::uint64_t> continuity_entries_;
  bool continuity_flag_ = false;

  std::atomic<std::uint64_t> callback_chunks_sent_{0}, callback_samples_sent_{0};
  std::atomic<std::uint64_t> callback_chunks_dropped_{0}, callback_samples_dropped_{0};
  std::atomic<std::uint64_t> callback_chunks_closed_{0}, callback_samples_closed_{0};
  std::atomic<std::uint64_t> task_chunks_received_{0}, task_samples_received_{0};
  std::atomic<std::uint64_t> task_chunks_buffered_{0}, task_samples_buffered_{0};
  std::atomic<std::uint64_t> task_chunks_skipped_paused_{0}, task_samples_skipped_paused_{0};
  std::atomic<std::uint64_t> pending_chunks_{0}, pending_samples_{0};
  std::atomic<std::uint64_t> max_pending_chunks_{0}, max_pending_samples_{0};
  std::atomic<bool> backlog_abort_requested_{false};
  std::atomic<std::uint64_t> backlog_abort_pending_samples_{0};
  std::atomic<std::uint64_t> backlog_abort_max_pending_samples_{0};
  std::atomic<std::uint64_t> backlog_abort_hard_limit_samples_{0};
};

}  // namespace tivro::audio::capture
