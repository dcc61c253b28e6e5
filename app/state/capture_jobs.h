#pragma once
// The one capture slot: the program records one thing at a time (a dictation, a voice note, a meeting
// or an assistant request), and a meeting note is not generated on the local model while a capture or
// another local note runs. Every claim is a shared handle; the claim ends when the last handle is
// dropped, so an abandoned task can never keep the slot.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/accounts/session.h"
#include "app/base/state_cell.h"
#include "core/expected.h"

namespace tivro {
class AppState;
}

namespace tivro::capture_jobs {

enum class CaptureJobKind : std::uint8_t { Dictation = 0, Note = 1, Meeting = 2, Assistant = 3 };

// Why a claim on the capture slot was not granted.
enum class CaptureJobErrorKind {
  Contended,  // another capture or note generation holds the slot
  Cancelled,  // the waiting job was cancelled
  TimedOut,   // the local model did not come free in time
};
using CaptureJobError = core::Error<CaptureJobErrorKind>;

// A claim on the slot. Made with a counter, it adds 1 to it when made and takes 1 off when the last
// handle goes.
class WorkLeaseHandle {
 public:
  explicit WorkLeaseHandle(SharedCounter counter = nullptr);
  ~WorkLeaseHandle();
  WorkLeaseHandle(const WorkLeaseHandle&) = delete;
  WorkLeaseHandle& operator=(const WorkLeaseHandle&) = delete;

 private:
  SharedCounter counter_;
};
using WorkLease = std::shared_ptr<WorkLeaseHandle>;
WorkLease make_work_lease(SharedCounter counter = nullptr);

// A note generation's claim: a cancel flag and the account session it was taken in.
class GenerationClaimHandle {
 public:
  explicit GenerationClaimHandle(accounts::session::SessionGuard guard);
  // True once the cancel flag is set or the account session changed since the claim was made.
  bool cancelled() const;
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  accounts::session::SessionGuard guard_;
};
using GenerationClaim = std::shared_ptr<GenerationClaimHandle>;

inline constexpr const char* kContentionBlocked = "capture_contention_blocked";

class CaptureJobs {
 public:
  // A new lease, or none when refused: any live capture refuses; a note generation or local note
  // refuses every kind but Dictation.
  std::optional<WorkLease> reserve(CaptureJobKind kind);
  // A new generation claim, or "capture_contention_blocked" while another claim lives or a capture
  // other than a dictation holds the slot.
  [[nodiscard]] std::expected<GenerationClaim, CaptureJobError> try_generation();
  // A lease carrying `local_note_work`, or none while any capture or another local note holds it.
  std::optional<WorkLease> try_local_note(const SharedCounter& local_note_work);
  // The kind holding the slot while its lease lives.
  std::optional<CaptureJobKind> current_work() const;
  bool generation_claim_alive() const;

 private:
  mutable std::mutex mutex_;
  std::optional<CaptureJobKind> kind_;
  std::weak_ptr<WorkLeaseHandle> current_;
  std::weak_ptr<WorkLeaseHandle> local_note_;
  std::weak_ptr<GenerationClaimHandle> generation_;
};

inline constexpr const char* kLocalNoteCancelled = "cancelled";
inline constexpr const char* kLocalNoteQueueTimeout = "local_note_queue_timeout";

// Waits (polling every 25 ms on the state's clock, 300 s in all) until the program is idle and the
// local model has no request in flight, then takes the local-note lease. Fails with "cancelled"
// (Cancelled) when `cancel` is set, or "local_note_queue_timeout" (TimedOut). Blocks the calling
// thread: run it on the blocking pool.
[[nodiscard]] std::expected<WorkLease, CaptureJobError> wait_for_local_note(
    AppState& state, const std::shared_ptr<std::atomic<bool>>& cancel);

}  // namespace tivro::capture_jobs
