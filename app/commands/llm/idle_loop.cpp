#include "app/commands/llm/idle_loop.h"

#include <mutex>

namespace tivro::commands::llm {

using tivro::llm::LlamaCppSidecarOrchestrator;

struct LocalLlmIdleLoop::State {
  State(tivro::llm::FacadeSlot& f, core::Runtime& r) : facade(f), runtime(r) {}
  tivro::llm::FacadeSlot& facade;
  core::Runtime& runtime;
  std::mutex mutex;
  core::Timer timer;
  bool stopped = false;
  std::size_t ticks = 0;
};

namespace {

using StatePtr = std::shared_ptr<LocalLlmIdleLoop::State>;

void arm(const StatePtr& state, std::chrono::nanoseconds delay);

void tick(const StatePtr& state) {
  std::chrono::nanoseconds keepalive = std::chrono::seconds(60);
  {
    auto locked = state->facade.lock();
    if (locked) {
      locked->llama().enforce_idle_timeout();
      keepalive = locked->keepalive_timeout();
    }
  }
  {
    std::lock_guard lock(state->mutex);
    ++state->ticks;
  }
  arm(state, LlamaCppSidecarOrchestrator::idle_poll_interval_for(keepalive));
}

void arm(const StatePtr& state, std::chrono::nanoseconds delay) {
  std::weak_ptr<LocalLlmIdleLoop::State> weak = state;
  std::lock_guard lock(state->mutex);
  if (state->stopped) return;
  state->timer = state->runtime.spawn_after(
      delay,
      [weak] {
        if (auto s = weak.lock()) tick(s);
      },
      "llm-idle-loop");
}

}  // namespace

LocalLlmIdleLoop::LocalLlmIdleLoop(tivro::llm::FacadeSlot& facade, core::Runtime& runtime)
    : state_(std::make_shared<State>(facade, runtime)) {
  std::chrono::nanoseconds keepalive = std::chrono::seconds(60);
  if (auto locked = facade.lock()) keepalive = locked->keepalive_timeout();
  arm(state_, LlamaCppSidecarOrchestrator::idle_poll_interval_for(keepalive));
}

LocalLlmIdleLoop::~LocalLlmIdleLoop() {
  core::Timer timer;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    timer = std::move(state_->timer);
  }
  timer.cancel();
}

std::size_t LocalLlmIdleLoop::ticks() const {
  std::lock_guard lock(state_->mutex);
  return state_->ticks;
}

}  // namespace tivro::commands::llm
