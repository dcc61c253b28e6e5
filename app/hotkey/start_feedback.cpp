#include "app/hotkey/start_feedback.h"

#include "core/log.h"

namespace tivro::hotkey {

void play_native_start_cue(HotkeyBackend& backend, const std::function<bool()>& ptt_diagnostics) {
  if (!backend.native_cue_enabled()) return;
  auto log = core::log::get("tivro::hotkey");
  if (auto played = backend.play_start_cue(); !played) {
    log->warn("Failed to play native hotkey start cue: {}", played.error().message);
  } else if (ptt_diagnostics && ptt_diagnostics()) {
    log->info("PTT diagnostics: played native hotkey start cue");
  }
}

OptimisticNotch::OptimisticNotch(core::Runtime& runtime, std::shared_ptr<NotchSurface> notch)
    : runtime_(runtime), notch_(std::move(notch)) {}

OptimisticNotch::Slot OptimisticNotch::slot() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->slot;
}

void OptimisticNotch::start(HotkeyBackend& backend) {
  if (!notch_ || !notch_->enabled()) return;
  if (backend.agent_panel_visible()) {
    core::log::get("tivro::hotkey")
        ->debug(
            "native_notch::optimistic_start suppressed (agent panel owns HUD) agent_panel_is_visible=true "
            "agent_conversation_exists={}",
            backend.agent_conversation_exists());
    return;
  }
  RecordingState state;
  if (auto current = notch_->current_state(); current && current->context_id) state = *current;
  state.is_recording = true;
  state.is_processing = false;
  state.duration = 0;

  const std::uint64_t generation = shared_->generation.fetch_add(1) + 1;
  auto& clock = runtime_.clock();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->slot = Slot{generation, clock.now()};
  }
  runtime_.spawn(
      [shared = shared_, notch = notch_, generation, &clock] {
        clock.sleep_for(kOptimisticNotchWatchdog);
        bool resync = false;
        {
          std::lock_guard lock(shared->mutex);
          if (shared->slot.generation == generation && shared->slot.instant) {
            shared->slot.instant.reset();
            resync = true;
          }
        }
        if (resync) notch->sync_state();
      },
      "optimistic-notch-watchdog");
  // An optimistic paint that fails leaves the overlay as it was; the watchdog above repaints it from
  // the real recording state.
  static_cast<void>(notch_->paint(state, generation));
  notch_->show();
}

}  // namespace tivro::hotkey
