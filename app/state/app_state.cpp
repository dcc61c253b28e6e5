#include "app/state/app_state.h"

#include "app/crash_logger.h"
#include "core/log.h"

namespace tivro {

std::shared_ptr<std::mutex> preferences_file_lock() {
  static auto lock = std::make_shared<std::mutex>();
  return lock;
}

AppState::AppState(std::shared_ptr<core::Clock> clock, const AppStateServices& setup)
    : asr(clock->now()), capture(clock->now()), clock_(std::move(clock)) {
  services.crash_logger = std::make_shared<crash_logger::CrashLoggerSlot>();
  if (setup.create_hid_keyboard_manager) {
    auto log = core::log::get("tivro::state");
    log->info("Creating HID Keyboard Manager for Fn/Globe key detection");
    auto manager = setup.create_hid_keyboard_manager();
    if (!manager) {
      // The program runs on without Fn/Globe key detection.
      log->error("Failed to create HID keyboard manager: {}. Fn key detection will not be available.",
                 manager.error().message);
    } else {
      log->info("HID keyboard manager created successfully");
      hotkey.hid_keyboard_manager.set(std::move(*manager));
    }
  }
}

std::optional<platform::AppHandle> AppState::resolve_app_handle() const {
  auto handle = services.app_handle.lock();
  if (handle.poisoned()) return std::nullopt;
  return *handle;
}

}  // namespace tivro
