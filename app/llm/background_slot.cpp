#include "app/llm/background_slot.h"

#include "core/log.h"

namespace tivro::llm {

namespace {
TIVRO_DEFINE_LOGGER("tivro::llm::background_slot");
}  // namespace

ForegroundGuard& ForegroundGuard::operator=(ForegroundGuard&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

void ForegroundGuard::release() {
  if (auto* g = std::exchange(gate_, nullptr)) g->end_foreground();
}

BackgroundLlmGate::BackgroundLlmGate(core::Clock& clock)
    : clock_(clock), last_recording_start_(clock.now()), last_foreground_end_(clock.now()) {}

void BackgroundLlmGate::set_recording_probe(std::function<bool()> probe) {
  std::lock_guard lock(probe_mutex_);
  probe_ = std::move(probe);
}

bool BackgroundLlmGate::has_recording_probe() const {
  std::lock_guard lock(probe_mutex_);
  return static_cast<bool>(probe_);
}

void BackgroundLlmGate::notify_preemption() {
  {
    std::lock_guard lock(preemption_mutex_);
    epoch_.fetch_add(1);
  }
  preemption_cv_.notify_all();
}

void BackgroundLlmGate::notify_clear() {
  {
    std::lock_guard lock(clear_mutex_);
    ++clear_seq_;
  }
  clear_cv_.notify_all();
}

void BackgroundLlmGate::preempt_for_recording() {
  {
    std::lock_guard lock(recording_start_mutex_);
    last_recording_start_ = clock_.now();
  }
  bool was = recording_paused_.exchange(true);
  notify_preemption();
  if (!was) logger()->debug("Background LLM work paused for recording");
}

void BackgroundLlmGate::resume_after_recording() {
  if (recording_paused_.exchange(false)) {
    {
      std::lock_guard lock(settle_mutex_);
      auto until = clock_.now() + kRecordingSettle;
      if (!settle_until_ || *settle_until_ < until) settle_until_ = until;
    }
    logger()->debug("Background LLM work resumes after recording settle");
  }
  notify_clear();
}

ForegroundGuard BackgroundLlmGate::foreground() {
  foreground_count_.fetch_add(1);
  notify_preemption();
  return ForegroundGuard(this);
}

void BackgroundLlmGate::end_foreground() {
  {
    std::lock_guard lock(foreground_end_mutex_);
    last_foreground_end_ = clock_.now();
  }
  foreground_count_.fetch_sub(1);
  notify_clear();
}

std::optional<std::string> BackgroundLlmGate::blocked_reason() {
  std::optional<bool> recording;
  {
    std::lock_guard lock(probe_mutex_);
    if (probe_) recording = probe_();
  }
  if (recording == true) return "recording";
  if (recording_paused_.load()) {
    bool min_pause_over;
    {
      std::lock_guard lock(recording_start_mutex_);
      min_pause_over = clock_.now() - last_recording_start_ >= kRecordingMinPause;
    }
    if (!recording.has_value() || !min_pause_over) return "recording";
    resume_after_recording();
  }
  if (foreground_count_.load() != 0) return "foreground";
  auto now = clock_.now();
  {
    std::lock_guard lock(foreground_end_mutex_);
    if (now >= last_foreground_end_ && now - last_foreground_end_ < kForegroundSettle) return "settle";
  }
  {
    std::lock_guard lock(settle_mutex_);
    if (settle_until_ && now < *settle_until_) return "settle";
  }
  return std::nullopt;
}

bool BackgroundLlmGate::wait_for_preemption(std::uint64_t captured, core::Clock::time_point deadline) {
  std::unique_lock lock(preemption_mutex_);
  return clock_.wait_until(lock, preemption_cv_, deadline, [&] { return epoch_.load() != captured; });
}

void BackgroundLlmGate::wait_for_clear_signal(core::Clock::time_point deadline) {
  std::unique_lock lock(clear_mutex_);
  auto seen = clear_seq_;
  clock_.wait_until(lock, clear_cv_, deadline, [&] { return clear_seq_ != seen; });
}

bool BackgroundLlmGate::acquire_slot(const std::atomic<bool>& cancel) {
  std::unique_lock lock(slot_mutex_);
  while (true) {
    if (cancel.load()) return false;
    if (!slot_taken_) {
      slot_taken_ = true;
      return true;
    }
    clock_.wait_for(lock, slot_cv_, std::chrono::milliseconds(20), [&] { return !slot_taken_; });
  }
}

void BackgroundLlmGate::release_slot() {
  {
    std::lock_guard lock(slot_mutex_);
    slot_taken_ = false;
  }
  slot_cv_.notify_all();
}

BackgroundLlmGate& background_llm_gate() {
  static auto* gate = new BackgroundLlmGate(core::system_clock());
  return *gate;
}

}  // namespace tivro::llm
