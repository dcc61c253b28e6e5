#pragma once
// The services the shared hotkey handler and its tasks run on: the runtime (tasks and clock), the
// application behind the hotkey path, the optimistic notch and the push-to-talk diagnostics switch.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/base/diagnostics_switches.h"
#include "app/base/hotkey_guards.h"
#include "app/hotkey/backend.h"
#include "app/hotkey/start_feedback.h"
#include "core/runtime.h"

namespace tivro::hotkey {

struct HotkeyServices {
  core::Runtime* runtime = nullptr;
  std::shared_ptr<HotkeyBackend> backend;
  std::shared_ptr<OptimisticNotch> optimistic_notch;  // null: no native notch
  // The program's hotkey flow flags (the state's), shared with the start and stop flows.
  std::shared_ptr<HotkeyFlowFlags> flags;
  std::function<bool()> ptt_diagnostics = is_ptt_diagnostics_enabled;
  // Told of every task the hotkey path spawns (tests wait on them); the tasks are detached otherwise.
  std::function<void(std::string_view name, core::Task<void>)> on_spawned;

  core::Clock& clock() const { return runtime->clock(); }
  bool diagnostics() const { return ptt_diagnostics && ptt_diagnostics(); }
  template <class F>
  void spawn(F&& fn, std::string name) const {
    auto task = runtime->spawn(std::forward<F>(fn), name);
    if (on_spawned) on_spawned(name, std::move(task));
  }
  // The start cue, then the notch painted as recording.
  void start_feedback() const {
    play_native_start_cue(*backend, ptt_diagnostics);
    if (optimistic_notch) optimistic_notch->start(*backend);
  }
};

}  // namespace tivro::hotkey
