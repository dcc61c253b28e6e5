#include "app/app_state.h"

#include "core/log.h"

namespace tivro {

std::shared_ptr<std::mutex> preferences_file_lock() {
  static auto lock = std::make_shared<std::mutex>();
  return lock;
}

AppState::AppState(std::shared_ptr<core::Clock> clock)
    : asr_activity(AsrActivity{clock->now(), 900, 0}),
      auhal_activity(clock->now()),
      preferences_file_lock(tivro::preferences_file_lock()),
      clock_(std::move(clock)) {}

std::optional<platform::AppHandle> AppState::resolve_app_handle() const {
  auto handle = app_handle.lock();
  if (handle.poisoned()) return std::nullopt;
  return *handle;
}

}  // namespace tivro
