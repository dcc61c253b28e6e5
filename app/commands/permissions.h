#pragma once
// Commands of the permissions surface: for now the source-application commands, which give focus
// back to the application a dictation started in.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/command_table.h"
#include "app/platform/workspace.h"
#include "app/service_handler.h"
#include "core/clock.h"
#include "core/expected.h"

namespace tivro::commands::permissions {

inline constexpr std::chrono::milliseconds kFocusRestoreLimit{1200};
inline constexpr std::chrono::milliseconds kFocusPollInterval{50};

enum class FocusRestoreErrorKind {
  NoSourceApp,  // no source application is recorded
  TimedOut,     // the application did not come to the front within the limit
  Failed,       // the activation failed, or the UI thread or the platform raised
};
using FocusRestoreError = core::Error<FocusRestoreErrorKind>;

// What the source-application commands need of the application state.
struct FocusRestoreDeps {
  std::shared_ptr<service_handler::ServiceHandler> handler;
  core::Clock* clock = nullptr;
  // The most recent frontmost application other than the program itself, if any (kept by the
  // frontmost-application watcher).
  std::function<std::optional<platform::RunningApplication>()> last_foreign_app;
};

// Brings the source application back to the front within 1.2 s, on the UI thread; without a
// registered UI handle, restores once on the calling thread.
[[nodiscard]] std::expected<void, FocusRestoreError> restore_focus_to_source_app(
    const FocusRestoreDeps& deps);
std::optional<service_handler::SourceAppInfo> get_source_app_info(const FocusRestoreDeps& deps);
void clear_source_app_info(const FocusRestoreDeps& deps);

// restore_focus_to_source_app, get_source_app_info, clear_source_app_info (all async, no arguments).
void register_source_app_commands(CommandTable& table, FocusRestoreDeps deps);

}  // namespace tivro::commands::permissions
