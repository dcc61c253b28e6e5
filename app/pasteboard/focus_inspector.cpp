#include "app/pasteboard/focus_inspector.h"

#include <string>

#include "app/base/sanitization.h"
#include "app/pasteboard/app_timing.h"
#include "app/pasteboard/session.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::pasteboard::focus_inspector {
namespace {

TIVRO_DEFINE_LOGGER("tivro::pasteboard::focus_inspector");

// A desktop read that did not finish: its time limit passed, or its task failed or never ran.
PasteError desktop_read_failed(const core::TaskError& error) {
  return PasteError{
      error.kind == core::TaskError::Kind::TimedOut ? PasteErrorKind::TimedOut : PasteErrorKind::Task,
      "Failed to spawn blocking task: " + error.message};
}

}  // namespace

bool is_app_bundle_id(std::string_view bundle_id) {
  bundle_id = core::ascii_trim(bundle_id);
  return !bundle_id.empty() && core::ascii_lower(bundle_id) == kOwnBundleId;
}

std::expected<AppInfo, PasteError> FocusInspector::get_frontmost_app_with_suggestion() {
  return detect(true);
}

std::expected<AppInfo, PasteError> FocusInspector::get_frontmost_app_with_suggestion_fresh() {
  return detect(false);
}

std::expected<AppInfo, PasteError> FocusInspector::detect(bool use_cache) {
  auto& clock = runtime_.clock();
  if (use_cache) {
    std::lock_guard lock(cache_mutex_);
    if (cache_ && clock.now() - cache_->second < kAppCacheMaxAge) return cache_->first;
  }
  auto read = runtime_.spawn_blocking([&workspace = workspace_] { return workspace.frontmost_application(); },
                                      "frontmost_application");
  auto front = read.wait_for(clock, kDesktopReadLimit);
  if (!front) return std::unexpected(desktop_read_failed(front.error()));
  if (!*front) return core::fail(PasteErrorKind::NoTarget, "No frontmost application found");
  const auto& app = **front;
  if (app.name.empty()) return core::fail(PasteErrorKind::NoTarget, "Empty app name");
  AppInfo info;
  info.name = app.name;
  info.bundle_id = app.bundle_id.empty() ? "unknown." + unicode_lower(app.name) : app.bundle_id;
  info.process_id = app.pid;
  info.detected_at = session::wall_clock_ms(clock) / 1000;
  {
    std::lock_guard lock(cache_mutex_);
    cache_ = std::pair{info, clock.now()};
  }
  logger()->info("App detection complete: app_hash={}", utils::sanitization::hash_identifier(info.name));
  return info;
}

std::expected<std::string, PasteError> FocusInspector::read_focused_window_title() {
  auto read = runtime_.spawn_blocking(
      [&workspace = workspace_, &ax = ax_]() -> std::expected<std::string, PasteError> {
        auto front = workspace.frontmost_application();
        if (!front) return core::fail(PasteErrorKind::NoTarget, "No frontmost application found");
        auto app = ax.create_application(front->pid);
        if (!app)
          return core::fail(PasteErrorKind::Accessibility, "AXUIElementCreateApplication returned null");
        platform::AxValue window;
        auto status = ax.copy_attribute(*app, "AXFocusedWindow", window);
        auto* element = std::get_if<platform::AxElement>(&window);
        if (status != platform::AxError::Success || !element)
          return core::fail(PasteErrorKind::Accessibility, "Focused window could not be read (status " +
                                                               std::to_string(platform::ax_status(status)) +
                                                               ")");
        platform::AxValue title;
        status = ax.copy_attribute(*element, "AXTitle", title);
        auto* text = std::get_if<std::string>(&title);
        if (status != platform::AxError::Success || !text)
          return core::fail(
              PasteErrorKind::Accessibility,
              "Window title could not be read (status " + std::to_string(platform::ax_status(status)) + ")");
        if (text->empty()) return core::fail(PasteErrorKind::Accessibility, "Empty window title");
        return *text;
      },
      "read_focused_window_title");
  auto title = read.wait_for(runtime_.clock(), kDesktopReadLimit);
  if (!title) return std::unexpected(desktop_read_failed(title.error()));
  return std::move(*title);
}

}  // namespace tivro::pasteboard::focus_inspector
