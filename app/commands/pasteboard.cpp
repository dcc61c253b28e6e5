#include "app/commands/pasteboard.h"

namespace tivro::commands::pasteboard {

namespace pb = tivro::pasteboard;

core::Json get_paste_settings(pb::PasteState& state) {
  return pb::to_json(state.settings.get());
}

std::expected<core::Json, PasteCommandError> update_paste_settings(pb::PasteState& state,
                                                                   pb::PreferencesFile& preferences,
                                                                   const core::Json& settings) {
  auto parsed = pb::paste_settings_from_json(settings);
  if (!parsed)
    return core::fail(
        PasteCommandErrorKind::InvalidArgs,
        "invalid args `settings` for command `update_paste_settings`: " + parsed.error().message);
  std::lock_guard lock(state.settings.mutex);
  state.settings.value = pb::clamped(*parsed);
  pb::persist_paste_settings(preferences, state.settings.value);
  return core::Json(nullptr);
}

void register_paste_commands(CommandTable& table, PasteCommandDeps deps) {
  using Result = std::expected<core::Json, PasteCommandError>;
  table.add_sync("get_paste_settings", [state = deps.state]() -> Result {
    auto s = state.lock();
    if (!s) return core::fail(PasteCommandErrorKind::Gone, kPasteDeliveryGone);
    return get_paste_settings(*s);
  });
  table.add_sync(
      "update_paste_settings",
      [state = deps.state, preferences = deps.preferences](core::Json settings) -> Result {
        auto s = state.lock();
        auto p = preferences.lock();
        if (!s || !p) return core::fail(PasteCommandErrorKind::Gone, kPasteDeliveryGone);
        return update_paste_settings(*s, *p, settings);
      },
      arg<core::Json>("settings"));
  // The retry waits for a paste in progress, so it runs off the dispatching thread.
  table.add_async(
      "retry_refused_paste",
      [run = deps.paste_run, notices = deps.notices](std::uint64_t retry_id) -> Result {
        auto r = run.lock();
        auto n = notices.lock();
        if (!r || !n) return core::fail(PasteCommandErrorKind::Gone, kPasteDeliveryGone);
        return core::Json(pb::retry_outcome_name(r->retry_refused_paste(*n, retry_id)));
      },
      arg<std::uint64_t>("retryId"));
  table.add_sync(
      "dismiss_refused_paste",
      [notices = deps.notices](std::uint64_t attempt) -> Result {
        if (auto n = notices.lock()) n->discard(attempt);
        return core::Json(nullptr);
      },
      arg<std::uint64_t>("attempt"));
  table.add_sync("autopaste_overlay_ready", [notices = deps.notices]() -> Result {
    if (auto n = notices.lock()) n->overlay_ready();
    return core::Json(nullptr);
  });
}

}  // namespace tivro::commands::pasteboard
