#include "app/commands/pasteboard.h"

namespace tivro::commands::pasteboard {

namespace pb = tivro::pasteboard;

std::expected<core::Json, std::string> get_paste_settings(pb::PasteState& state) {
  return pb::to_json(state.settings.get());
}

std::expected<core::Json, std::string> update_paste_settings(pb::PasteState& state,
                                                             pb::PreferencesFile& preferences,
                                                             const core::Json& settings) {
  auto parsed = pb::paste_settings_from_json(settings);
  if (!parsed)
    return std::unexpected("invalid args `settings` for command `update_paste_settings`: " +
                           parsed.error().message);
  std::lock_guard lock(state.settings.mutex);
  state.settings.value = pb::clamped(*parsed);
  pb::persist_paste_settings(preferences, state.settings.value);
  return core::Json(nullptr);
}

}  // namespace tivro::commands::pasteboard
