#include "app/state/capture_jobs.h"

#include "app/llm/local_orchestrator.h"
#include "app/state/app_state.h"

namespace tivro::capture_jobs {

WorkLeaseHandle::WorkLeaseHandle(SharedCounter counter) : counter_(std::move(counter)) {
  if (counter_) counter_->fetch_add(1);
}

WorkLeaseHandle::~WorkLeaseHandle() {
  if (counter_) counter_->fetch_sub(1);
}

WorkLease make_work_lease(SharedCounter counter) {
  return std::make_shared<WorkLeaseHandle>(std::move(counter));
}

GenerationClaimHandle::GenerationClaimHandle(accounts::session::SessionGuard guard)
    : guard_(std::move(guard)) {}

bool GenerationClaimHandle::cancelled() const {
  return cancel_->load() || !guard_.is_current();
}

std::optional<WorkLease> CaptureJobs::reserve(CaptureJobKind kind) {
  std::lock_guard lock(mutex_);
  if (!current_.expired()) return std::nullopt;
  if (kind != CaptureJobKind::Dictation && (!generation_.expired() || !local_note_.expired()))
    return std::nullopt;
  auto lease = make_work_lease();
  kind_ = kind;
  current_ = lease;
  return lease;
}

std::expected<GenerationClaim, CaptureJobError> CaptureJobs::try_generation() {
  std::lock_guard lock(mutex_);
  if (!generation_.expired()) return core::fail(CaptureJobErrorKind::Contended, kContentionBlocked);
  if (!current_.expired() && kind_ != CaptureJobKind::Dictation)
    return core::fail(CaptureJobErrorKind::Contended, kContentionBlocked);
  auto claim = std::make_shared<GenerationClaimHandle>(accounts::session::SessionGuard::capture());
  generation_ = claim;
  return claim;
}

std::optional<WorkLease> CaptureJobs::try_local_note(const SharedCounter& local_note_work) {
  std::lock_guard lock(mutex_);
  if (!current_.expired() || !local_note_.expired()) return std::nullopt;
  auto lease = make_work_lease(local_note_work);
  local_note_ = lease;
  return lease;
}

std::optional<CaptureJobKind> CaptureJobs::current_work() const {
  std::lock_guard lock(mutex_);
  if (current_.expired()) return std::nullopt;
  return kind_;
}

bool CaptureJobs::generation_claim_alive() const {
  std::lock_guard lock(mutex_);
  return !generation_.expired();
}

std::expected<WorkLease, CaptureJobError> wait_for_local_note(
    AppState& state, const std::shared_ptr<std::atomic<bool>>& cancel) {
  using namespace std::chrono_literals;
  core::Clock& clock = state.clock();
  const auto deadline = clock.now() + 300s;
  for (;;) {
    if (cancel && cancel->load()) return core::fail(CaptureJobErrorKind::Cancelled, kLocalNoteCancelled);
    bool busy_recording;
    {
      auto rs = state.session.recording_state.lock();
      busy_recording = rs->is_recording || rs->is_processing;
    }
    bool idle = state.session.recording_session_id->load() == 0 && !busy_recording &&
                state.session.session_cancel_marker->load() == 0;
    if (idle) {
      // Only try the facade's lock: never queue behind a language-model request in progress.
      if (auto orchestrator = state.llm.llm_orchestrator.try_lock()) {
        if (!**orchestrator || !(**orchestrator)->has_active_requests()) {
          if (auto lease = state.session.capture_jobs.try_local_note(state.llm.local_note_work))
            return *lease;
        }
      }
    }
    if (clock.now() >= deadline) return core::fail(CaptureJobErrorKind::TimedOut, kLocalNoteQueueTimeout);
    clock.sleep_for(25ms);
  }
}

}  // namespace tivro::capture_jobs
