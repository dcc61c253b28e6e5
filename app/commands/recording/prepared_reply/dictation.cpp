#include "app/commands/recording/prepared_reply/dictation.h"

#include <condition_variable>
#include <mutex>

namespace tivro::commands::recording::prepared_reply::dictation {

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable_any released;
  bool held = false;
};

Gate& gate() {
  static Gate g;
  return g;
}

}  // namespace

std::expected<CaptureGateGuard, RecordingError> lock_capture(core::Clock& clock) {
  auto& g = gate();
  std::unique_lock lock(g.mutex);
  if (!clock.wait_for(lock, g.released, kCaptureGateWait, [&] { return !g.held; }))
    return core::fail(RecordingErrorKind::Busy, kCaptureBusy);
  g.held = true;
  return CaptureGateGuard(static_cast<void*>(&g), [](void* p) {
    auto* held = static_cast<Gate*>(p);
    {
      std::lock_guard unlock(held->mutex);
      held->held = false;
    }
    held->released.notify_all();
  });
}

}  // namespace tivro::commands::recording::prepared_reply::dictation
