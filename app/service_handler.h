#pragma once
// The application a dictation started in (the source application), remembered for the whole process,
// and giving focus back to it before delivery. Application identifiers reach the logs only as
// hash_identifier pseudonyms ("hash=").

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "app/platform/accessibility.h"
#include "app/platform/workspace.h"
#include "core/clock.h"
#include "core/expected.h"
#include "core/json.h"

namespace tivro::utils::main_thread {
class MainThreadRunner;
}

namespace tivro::service_handler {

struct SourceAppInfo {
  std::string bundle_id;
  std::optional<std::string> app_name;  // never filled by this system
  std::int32_t pid = 0;
  bool operator==(const SourceAppInfo&) const = default;
};
// {"bundle_id", "app_name" (null when absent), "pid"}
void to_json(core::Json& out, const SourceAppInfo& info);

// NoSource: no source application is recorded. Changed: the record names another application than
// the restore expected. Expired: the restore's time limit passed. Pending: the application was asked
// to activate but is not frontmost yet. NotFound: the application (or what activating it needs) is
// not there.
enum class ServiceHandlerErrorKind { NoSource, Changed, Expired, Pending, NotFound };
using ServiceHandlerError = core::Error<ServiceHandlerErrorKind>;

class ServiceHandler {
 public:
  ServiceHandler(platform::Workspace& workspace, platform::Accessibility& accessibility);

  // Stores the handle through which the timed restore reaches the UI thread.
  void register_app_handle(utils::main_thread::MainThreadRunner* runner);
  utils::main_thread::MainThreadRunner* app_handle() const;

  // Records the frontmost application, unless it is the program itself and a foreign source is
  // already recorded.
  [[nodiscard]] std::expected<void, ServiceHandlerError> capture_frontmost_app_for_focus_restore();
  void set_source_app_info_for_focus_restore(std::string bundle_id, std::int32_t pid);
  std::optional<SourceAppInfo> get_source_app_info() const;
  void clear_source_app_info();
  std::optional<std::int32_t> current_frontmost_pid();

  // Gives focus back to the recorded application (runs on the UI thread). Pending ("Source
  // application activation is pending") means it was asked to activate but is not frontmost yet.
  [[nodiscard]] std::expected<void, ServiceHandlerError> restore_focus_to_source_app();

  platform::Workspace& workspace() { return workspace_; }
  platform::Accessibility& accessibility() { return accessibility_; }

 private:
  platform::Workspace& workspace_;
  platform::Accessibility& accessibility_;
  mutable std::mutex handle_mutex_;
  utils::main_thread::MainThreadRunner* runner_ = nullptr;
  mutable std::mutex source_mutex_;
  std::optional<SourceAppInfo> source_;
};

// The two UI-thread steps of the timed restore; both first check the deadline and that the record
// still names the expected application.
[[nodiscard]] std::expected<void, ServiceHandlerError> activate_if_unchanged(
    core::Clock& clock, core::Clock::time_point deadline, ServiceHandler& handler,
    std::string_view expected_bundle_id, std::int32_t expected_pid);
[[nodiscard]] std::expected<bool, ServiceHandlerError> confirm_activation(core::Clock& clock,
                                                                          core::Clock::time_point deadline,
                                                                          ServiceHandler& handler,
                                                                          std::string_view expected_bundle_id,
                                                                          std::int32_t expected_pid);

[[nodiscard]] std::expected<std::string, ServiceHandlerError> frontmost_bundle_id(
    platform::Workspace& workspace);
[[nodiscard]] std::expected<std::int32_t, ServiceHandlerError> frontmost_pid(platform::Workspace& workspace);
// Asks one application to activate; answers its pid.
[[nodiscard]] std::expected<std::int32_t, ServiceHandlerError> activate_running_app(
    platform::Workspace& workspace, const platform::RunningApplication& app, std::int32_t pid);

}  // namespace tivro::service_handler
