#include "app/llm/exit_shutdown.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "core/channel.h"
#include "core/log.h"

namespace tivro::llm {
namespace {
TIVRO_DEFINE_LOGGER("tivro::llm::local_orchestrator");
}  // namespace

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
                                    core::Clock& clock, std::chrono::milliseconds limit) {
  auto done = std::make_shared<core::Channel<bool>>();
  try {
    std::thread([cell = facade, done] {
      pthread_setname_np(pthread_self(), "tivro-llm-shutd");  // "tivro-llm-shutdown", cut to the limit
      bool stopped = false;
      try {
        auto locked = cell.lock();
        // A holder that failed left the facade as it was; stopping its server is still right.
        if (locked.poisoned()) locked.clear_poison();
        if (!*locked) {
          stopped = true;
        } else if (auto r = (*locked)->shutdown(true); r) {
          stopped = true;
        } else {
          logger()->warn("LLM shutdown failed: {}", r.error());
        }
      } catch (const std::exception& e) {
        logger()->error("LLM cleanup panicked during exit: {}", e.what());
      }
      done->send(stopped);
    }).detach();
  } catch (const std::system_error& e) {
    logger()->error("LLM cleanup panicked during exit: {}", e.what());
    return false;
  }
  auto result = done->recv_for(clock, limit);
  if (!result) {
    logger()->warn("Timed out waiting for LLM cleanup on exit");
    return false;
  }
  return *result;
}

}  // namespace tivro::llm
