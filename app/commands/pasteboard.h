#pragma once
// Command bodies of paste delivery for the interface pages. The command table decodes the named
// arguments and hands them here.

#include <expected>
#include <string>

#include "app/pasteboard/paste_state.h"
#include "app/pasteboard/settings.h"
#include "core/json.h"

namespace tivro::commands::pasteboard {

// `get_paste_settings`: the current settings object.
std::expected<core::Json, std::string> get_paste_settings(tivro::pasteboard::PasteState& state);

// `update_paste_settings` (argument `settings`): replaces the whole record (clamped to its bounds)
// and persists it while holding the settings lock; a persistence failure is only logged. Result null.
std::expected<core::Json, std::string> update_paste_settings(tivro::pasteboard::PasteState& state,
                                                             tivro::pasteboard::PreferencesFile& preferences,
                                                             const core::Json& settings);

}  // namespace tivro::commands::pasteboard
