#pragma once
// The idle loop of the local model: at the interval the keep-alive gives, it lets the facade return
// an idle server's context to the baseline size. The server itself stays up.

#include <memory>

#include "app/llm/local_orchestrator.h"
#include "core/runtime.h"

namespace tivro::commands::llm {

class LocalLlmIdleLoop {
 public:
  LocalLlmIdleLoop(tivro::llm::FacadeSlot& facade, core::Runtime& runtime);
  ~LocalLlmIdleLoop();  // stops the loop; a tick in progress finishes first
  LocalLlmIdleLoop(const LocalLlmIdleLoop&) = delete;
  LocalLlmIdleLoop& operator=(const LocalLlmIdleLoop&) = delete;

  std::size_t ticks() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tivro::commands::llm
