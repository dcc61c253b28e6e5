#include "app/llm/exit_shutdown.h"

#include "core/log.h"

namespace tivro::llm {

bool shutdown_local_models_for_exit(FacadeSlot& facade, core::Runtime& runtime,
                                    std::chrono::milliseconds limit) {
  auto task = runtime.spawn_blocking(
      [&facade]() -> bool {
        auto locked = facade.lock();
        if (!locked) return true;
        auto r = locked->shutdown(true);
        if (!r) core::log::get("tivro::llm::local_orchestrator")->warn("LLM shutdown failed: {}", r.error());
        return r.has_value();
      },
      "llm-exit-shutdown");
  auto result = task.wait_for(runtime.clock(), limit);
  if (!result) {
    core::log::get("tivro::llm::local_orchestrator")
        ->warn("Local model shutdown did not finish within {} ms", limit.count());
    return false;
  }
  return *result;
}

bool shutdown_local_models_for_exit(const LockCell<std::shared_ptr<SidecarLlmOrchestrator>>& facade,
                                    core::Runtime& runtime, std::chrono::milliseconds limit) {
  auto task = runtime.spawn_blocking(
      [cell = facade]() -> bool {
        auto locked = cell.lock();
        // A holder that failed left the facade as it was; stopping its server is still right.
        if (locked.poisoned()) locked.clear_poison();
        if (!*locked) return true;
        auto r = (*locked)->shutdown(true);
        if (!r) core::log::get("tivro::llm::local_orchestrator")->warn("LLM shutdown failed: {}", r.error());
        return r.has_value();
      },
      "llm-exit-shutdown");
  auto result = task.wait_for(runtime.clock(), limit);
  if (!result) {
    core::log::get("tivro::llm::local_orchestrator")
        ->warn("Local model shutdown did not finish within {} ms", limit.count());
    return false;
  }
  return *result;
}

}  // namespace tivro::llm
