#pragma once
// Command bodies of paste delivery for the interface pages. The command table decodes the named
// arguments and hands them here.

#include <expected>
#include <memory>
#include <string>

#include "app/commands/command_table.h"
#include "app/pasteboard/paste_notice.h"
#include "app/pasteboard/paste_run.h"
#include "app/pasteboard/paste_state.h"
#include "app/pasteboard/settings.h"
#include "core/expected.h"
#include "core/json.h"

namespace tivro::commands::pasteboard {

enum class PasteCommandErrorKind {
  InvalidArgs,  // the settings argument is not a settings record
  Gone,         // paste delivery is shutting down
};
using PasteCommandError = core::Error<PasteCommandErrorKind>;

// `get_paste_settings`: the current settings object.
core::Json get_paste_settings(tivro::pasteboard::PasteState& state);

// `update_paste_settings` (argument `settings`): replaces the whole record (clamped to its bounds)
// and persists it while holding the settings lock; a persistence failure is only logged. Result null.
[[nodiscard]] std::expected<core::Json, PasteCommandError> update_paste_settings(
    tivro::pasteboard::PasteState& state, tivro::pasteboard::PreferencesFile& preferences,
    const core::Json& settings);

// What the paste commands act on; each is held weakly, so a command that arrives while paste delivery
// is shutting down answers an error instead of touching a gone object.
struct PasteCommandDeps {
  std::weak_ptr<tivro::pasteboard::PasteState> state;
  std::weak_ptr<tivro::pasteboard::PreferencesFile> preferences;
  std::weak_ptr<tivro::pasteboard::PasteRun> paste_run;
  std::weak_ptr<tivro::pasteboard::paste_notice::PasteNotices> notices;
};

inline constexpr const char* kPasteDeliveryGone = "paste delivery is not running";

// Registers get_paste_settings, update_paste_settings (argument "settings"), retry_refused_paste
// (argument "retryId"; answers "pasted", "refused" or "unavailable"), dismiss_refused_paste
// (argument "attempt"; answers null) and autopaste_overlay_ready (answers null).
void register_paste_commands(CommandTable& table, PasteCommandDeps deps);

}  // namespace tivro::commands::pasteboard
