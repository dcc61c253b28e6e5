#include "app/service_handler.h"

#include "app/base/sanitization.h"
#include "app/pasteboard/focus_inspector.h"
#include "app/utils/accessibility.h"
#include "core/json.h"
#include "core/log.h"

namespace tivro::service_handler {

using pasteboard::focus_inspector::is_app_bundle_id;
using utils::sanitization::hash_identifier;

namespace {

TIVRO_DEFINE_LOGGER("tivro::service_handler");

constexpr const char* kNoSource = "No source app information available";
constexpr const char* kChanged = "Paste destination changed during activation";
constexpr const char* kExpired = "Source activation request expired";

void force_manual_accessibility(platform::Accessibility& ax, const std::string& bundle_id, std::int32_t pid) {
  auto forced = utils::accessibility::ensure_manual_accessibility(ax, bundle_id, pid);
  if (!forced) {
    logger()->debug("Failed to force manual accessibility for bundle {}: {}", hash_identifier(bundle_id),
                    forced.error().message);
  } else if (*forced) {
    logger()->debug("Manual accessibility forced for bundle {}", hash_identifier(bundle_id));
  }
}

// The step checks shared by both UI-thread steps of the timed restore.
std::expected<void, ServiceHandlerError> still_expected(core::Clock& clock, core::Clock::time_point deadline,
                                                        ServiceHandler& handler, std::string_view bundle_id,
                                                        std::int32_t pid) {
  if (clock.now() >= deadline) return core::fail(ServiceHandlerErrorKind::Expired, kExpired);
  auto record = handler.get_source_app_info();
  if (!record || record->pid != pid || record->bundle_id != bundle_id)
    return core::fail(ServiceHandlerErrorKind::Changed, kChanged);
  return {};
}

}  // namespace

void to_json(core::Json& out, const SourceAppInfo& info) {
  out = core::Json::object();
  out["bundle_id"] = info.bundle_id;
  out["app_name"] = core::json_or_null(info.app_name);
  out["pid"] = info.pid;
}

ServiceHandler::ServiceHandler(platform::Workspace& workspace, platform::Accessibility& accessibility)
    : workspace_(workspace), accessibility_(accessibility) {}

void ServiceHandler::register_app_handle(utils::main_thread::MainThreadRunner* runner) {
  {
    std::lock_guard lock(handle_mutex_);
    runner_ = runner;
  }
  logger()->info("NSServices initialization skipped - will be implemented in future update");
}

utils::main_thread::MainThreadRunner* ServiceHandler::app_handle() const {
  std::lock_guard lock(handle_mutex_);
  return runner_;
}

std::expected<void, ServiceHandlerError> ServiceHandler::capture_frontmost_app_for_focus_restore() {
  auto bundle_id = frontmost_bundle_id(workspace_);
  if (!bundle_id) return std::unexpected(bundle_id.error());
  auto pid = frontmost_pid(workspace_);
  if (!pid) return std::unexpected(pid.error());
  {
    std::lock_guard lock(source_mutex_);
    bool foreign = source_ && !is_app_bundle_id(source_->bundle_id);
    if (foreign && is_app_bundle_id(*bundle_id)) {
      logger()->debug(
          "Skipped capturing frontmost app (self frontmost); preserving existing source app hash={} pid={}",
          hash_identifier(source_->bundle_id), source_->pid);
      return {};
    }
    source_ = SourceAppInfo{*bundle_id, std::nullopt, *pid};
  }
  logger()->info("Captured frontmost app for focus restore: hash={} (pid={})", hash_identifier(*bundle_id),
                 *pid);
  return {};
}

void ServiceHandler::set_source_app_info_for_focus_restore(std::string bundle_id, std::int32_t pid) {
  std::string hash = hash_identifier(bundle_id);
  {
    std::lock_guard lock(source_mutex_);
    source_ = SourceAppInfo{std::move(bundle_id), std::nullopt, pid};
  }
  logger()->debug("Set source app for focus restore: hash={} (pid={})", hash, pid);
}

std::optional<SourceAppInfo> ServiceHandler::get_source_app_info() const {
  std::lock_guard lock(source_mutex_);
  return source_;
}

void ServiceHandler::clear_source_app_info() {
  std::lock_guard lock(source_mutex_);
  source_.reset();
}

std::optional<std::int32_t> ServiceHandler::current_frontmost_pid() {
  auto app = workspace_.frontmost_application();
  if (!app) return std::nullopt;
  return app->pid;
}

std::expected<void, ServiceHandlerError> ServiceHandler::restore_focus_to_source_app() {
  auto record = get_source_app_info();
  if (!record) return core::fail(ServiceHandlerErrorKind::NoSource, kNoSource);
  const std::string hash = hash_identifier(record->bundle_id);
  const std::int32_t pid = record->pid;

  // A process id alone can belong to another application once the source has quit, so a match counts
  // only when the bundle id matches too.
  auto front = workspace_.frontmost_application();
  if (front && front->pid == pid && front->bundle_id == record->bundle_id) {
    force_manual_accessibility(accessibility_, record->bundle_id, pid);
    auto reasserted = utils::accessibility::reassert_keyboard_focus(accessibility_, pid);
    if (!reasserted) {
      logger()->info(
          "AX keyboard focus refresh failed for already-frontmost app pid={}: {}; leaving app activation "
          "unchanged "
          "to avoid clearing the active text field",
          pid, reasserted.error().message);
    } else if (*reasserted) {
      logger()->info("Refreshed AX keyboard focus for already-frontmost app: pid={}", pid);
      logger()->info("Focus restored to source app: hash={}", hash);
    } else {
      logger()->info(
          "AX keyboard focus refresh unavailable for already-frontmost app pid={}; leaving app activation "
          "unchanged "
          "to avoid clearing the active text field",
          pid);
    }
    return {};
  }

  std::expected<std::int32_t, ServiceHandlerError> activated =
      core::fail(ServiceHandlerErrorKind::NotFound,
                 "App with PID " + std::to_string(pid) + " not found in running applications");
  for (const auto& app : workspace_.running_applications()) {
    if (app.pid != pid) continue;
    if (app.bundle_id == record->bundle_id) activated = activate_running_app(workspace_, app, pid);
    break;
  }
  if (!activated) {
    logger()->warn(
        "Focus restore PID activation failed: pid={} hash={} error={}; attempting bundle-id activation", pid,
        hash, activated.error().message);
    auto list = workspace_.running_applications_with_bundle_id(record->bundle_id);
    if (!list)
      return core::fail(ServiceHandlerErrorKind::NotFound,
                        "No running application list found for bundle " + hash);
    if (list->empty())
      return core::fail(ServiceHandlerErrorKind::NotFound,
                        "No running applications found for bundle " + hash);
    const auto& first = list->front();
    activated = activate_running_app(workspace_, first, first.pid);
    if (!activated) return std::unexpected(activated.error());
  }
  std::int32_t q = *activated;
  if (current_frontmost_pid() != q)
    return core::fail(ServiceHandlerErrorKind::Pending, "Source application activation is pending");

  force_manual_accessibility(accessibility_, record->bundle_id, q);
  auto reasserted = utils::accessibility::reassert_keyboard_focus(accessibility_, q);
  if (!reasserted) {
    logger()->debug("Failed to reassert AX keyboard focus for bundle {}: {}", hash,
                    reasserted.error().message);
  } else if (*reasserted) {
    logger()->debug("Reasserted AX keyboard focus after activation for bundle {}", hash);
  }
  logger()->info("Focus restored to source app: hash={}", hash);
  return {};
}

std::expected<void, ServiceHandlerError> activate_if_unchanged(core::Clock& clock,
                                                               core::Clock::time_point deadline,
                                                               ServiceHandler& handler,
                                                               std::string_view expected_bundle_id,
                                                               std::int32_t expected_pid) {
  if (auto ok = still_expected(clock, deadline, handler, expected_bundle_id, expected_pid); !ok) return ok;
  return handler.restore_focus_to_source_app();
}

std::expected<bool, ServiceHandlerError> confirm_activation(core::Clock& clock,
                                                            core::Clock::time_point deadline,
                                                            ServiceHandler& handler,
                                                            std::string_view expected_bundle_id,
                                                            std::int32_t expected_pid) {
  if (auto ok = still_expected(clock, deadline, handler, expected_bundle_id, expected_pid); !ok)
    return std::unexpected(ok.error());
  if (handler.current_frontmost_pid() != expected_pid) return false;
  if (auto restored = handler.restore_focus_to_source_app(); !restored)
    return std::unexpected(restored.error());
  return true;
}

std::expected<std::string, ServiceHandlerError> frontmost_bundle_id(platform::Workspace& workspace) {
  auto app = workspace.frontmost_application();
  if (!app) return core::fail(ServiceHandlerErrorKind::NotFound, "No frontmost application found");
  if (app->bundle_id.empty())
    return core::fail(ServiceHandlerErrorKind::NotFound, "No bundle identifier found");
  return app->bundle_id;
}

std::expected<std::int32_t, ServiceHandlerError> frontmost_pid(platform::Workspace& workspace) {
  auto app = workspace.frontmost_application();
  if (!app) return core::fail(ServiceHandlerErrorKind::NotFound, "No frontmost application found");
  return app->pid;
}

std::expected<std::int32_t, ServiceHandlerError> activate_running_app(platform::Workspace& workspace,
                                                                      const platform::RunningApplication& app,
                                                                      std::int32_t pid) {
  bool answered;
  if (workspace.supports_cooperative_activation()) {
    workspace.yield_activation_to(app.pid);
    answered = workspace.activate_from(app.pid, workspace.current_application().pid, 0);
  } else {
    answered = workspace.activate_with_options(app.pid, platform::kActivateIgnoringOtherApps);
  }
  if (answered) return pid;
  auto front = workspace.frontmost_application();
  if (front && front->pid == pid) return pid;
  if (!app.bundle_url)
    return core::fail(ServiceHandlerErrorKind::NotFound,
                      "Running app has no bundle URL: pid=" + std::to_string(pid));
  workspace.open_application(*app.bundle_url, platform::OpenConfiguration{true, false, false});
  return pid;
}

}  // namespace tivro::service_handler
