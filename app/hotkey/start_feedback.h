#pragma once
// The feedback of a hotkey start at the moment of the press: the start cue and the notch painted as
// recording before the backend confirms, repainted from the real state 1.2 s later unless a newer
// optimistic start has taken over.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/hotkey/backend.h"
#include "core/clock.h"
#include "core/runtime.h"

namespace tivro::hotkey {

inline constexpr std::chrono::milliseconds kOptimisticNotchWatchdog{1200};

// Plays the start cue when the native cue is on; a cue that fails is logged and the start goes on.
void play_native_start_cue(HotkeyBackend& backend, const std::function<bool()>& ptt_diagnostics);

class OptimisticNotch {
 public:
  struct Slot {
    std::uint64_t generation = 0;
    std::optional<core::Clock::time_point> instant;
  };

  OptimisticNotch(core::Runtime& runtime, std::shared_ptr<NotchSurface> notch);

  void start(HotkeyBackend& backend);
  // Read by the notch publisher to recognise repaints of an earlier state.
  Slot slot() const;

 private:
  struct Shared {
    std::atomic<std::uint64_t> generation{0};
    mutable std::mutex mutex;
    Slot slot;
  };
  core::Runtime& runtime_;
  std::shared_ptr<NotchSurface> notch_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tivro::hotkey
