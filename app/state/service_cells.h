#pragma once
// The application state's cells of the platform services, the stores and the telemetry, and the
// program-wide switches. Each is its own cell (see state_cell.h).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/state_cell.h"
#include "app/platform/app_host.h"
#include "core/json.h"

// Types owned by other subsystems; the state only holds handles to them.
namespace tivro::crash_logger {
struct CrashLoggerSlot;
}
namespace tivro::error_reporting {
class ErrorReporter;
}
namespace tivro::security {
class SecurityTelemetry;
class VaultKeyManager;
}  // namespace tivro::security
namespace tivro::telemetry {
class PipelineTelemetry;
}
namespace tivro::service_handler {
class ServiceHandler;
}
namespace tivro::dictionary {
class DictionaryStore;
class SmartInsertStore;
}  // namespace tivro::dictionary
namespace tivro::hotword_detect {
class HotwordStatsStore;
}
namespace tivro::style {
class StyleStore;
class StylePresetRegistry;
}  // namespace tivro::style

namespace tivro {

// The process-wide preferences-file lock (created on first use); the state keeps a second handle.
std::shared_ptr<std::mutex> preferences_file_lock();

struct ServiceCells {
  LockCell<std::optional<std::filesystem::path>> preferences_path{"preferences_path"};
  std::shared_ptr<std::mutex> preferences_file_lock = tivro::preferences_file_lock();
  LockCell<std::optional<std::filesystem::path>> sensitive_preferences_path{"sensitive_preferences_path"};
  LockCell<std::optional<platform::AppHandle>> app_handle{"app_handle"};
  // Empty until crash-logger start-up fills it; the main-thread runner only tries its lock.
  std::shared_ptr<crash_logger::CrashLoggerSlot> crash_logger;
  LockCell<core::Json> performance_metrics{"performance_metrics", core::Json::object()};
  LockCell<std::vector<core::Json>> security_event_log{"security_event_log"};
  std::shared_ptr<security::SecurityTelemetry> security_telemetry;
  std::shared_ptr<error_reporting::ErrorReporter> error_reporter;
  LockCell<std::shared_ptr<telemetry::PipelineTelemetry>> pipeline_telemetry{"pipeline_telemetry"};
  std::shared_ptr<service_handler::ServiceHandler> service_handler;
  LockCell<std::shared_ptr<dictionary::DictionaryStore>> dictionary_store{"dictionary_store"};
  LockCell<std::shared_ptr<dictionary::SmartInsertStore>> smart_insert_store{"smart_insert_store"};
  LockCell<std::shared_ptr<hotword_detect::HotwordStatsStore>> hotword_stats_store{"hotword_stats_store"};
  LockCell<std::shared_ptr<style::StyleStore>> style_store{"style_store"};
  LockCell<std::shared_ptr<style::StylePresetRegistry>> style_presets_local{"style_presets_local"};
  LockCell<std::shared_ptr<style::StylePresetRegistry>> style_presets_cloud{"style_presets_cloud"};
  LockCell<std::shared_ptr<security::VaultKeyManager>> vault_manager{"vault_manager"};
  SharedFlag cloud_transcription_switch = make_flag(false);
  LockCell<bool> cloud_acceleration_transition_lock{"cloud_acceleration_transition_lock", false};
  SharedFlag cloud_acceleration_keep_local_confirmed = make_flag(false);
  LockCell<std::map<std::string, bool>> manual_accessibility_cache{"manual_accessibility_cache"};
  LockCell<std::optional<core::Json>> paste_settings{"paste_settings"};
  SharedFlag shutting_down = make_flag(false);
  SharedFlag processing_watchdog_started = make_flag(false);
};

}  // namespace tivro
