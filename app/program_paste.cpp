#include "app/program_paste.h"

#include "app/commands/pasteboard.h"
#include "core/log.h"

namespace tivro::program_paste {

ProgramPaste make_program_paste(std::shared_ptr<core::Clock> clock,
                                const std::shared_ptr<platform::Clipboard>& clipboard) {
  ProgramPaste paste;
  paste.state = std::make_shared<pasteboard::PasteState>(clock);
  paste.preferences = std::make_shared<pasteboard::PreferencesFile>();
  paste.consumption = std::make_shared<pasteboard::paste_consumption::PasteConsumption>(clock);
  if (clipboard) {
    // The layer holds a reference to the platform clipboard: one holder keeps both, the layer going
    // first.
    struct Holder {
      Holder(std::shared_ptr<platform::Clipboard> p,
             std::shared_ptr<pasteboard::paste_consumption::PasteConsumption> consumption)
          : platform(std::move(p)), access(*platform, std::move(consumption)) {}
      std::shared_ptr<platform::Clipboard> platform;
      pasteboard::clipboard::ClipboardAccess access;
    };
    auto holder = std::make_shared<Holder>(clipboard, paste.consumption);
    paste.clipboard = std::shared_ptr<pasteboard::clipboard::ClipboardAccess>(holder, &holder->access);
  }
  return paste;
}

void load_saved_settings(ProgramPaste& paste, const std::filesystem::path& data_dir) {
  paste.preferences->set_path(data_dir / "preferences.json");
  auto saved = pasteboard::load_saved_paste_settings(*paste.preferences);
  auto settings = saved.value_or(pasteboard::PasteSettings{});
  // Automatic pasting is always on and immediate now: values kept from the builds that let the user
  // turn it off or delay it are brought back to that.
  bool changed = false;
  if (!settings.auto_paste_enabled) {
    settings.auto_paste_enabled = true;
    changed = true;
  }
  if (settings.clipboard_only_mode) {
    settings.clipboard_only_mode = false;
    changed = true;
  }
  if (settings.paste_delay_ms != 0) {
    core::log::get("tivro::setup")
        ->info("Normalizing legacy auto-paste delay to 0ms old_ms={}", settings.paste_delay_ms);
    settings.paste_delay_ms = 0;
    changed = true;
  }
  paste.state->settings.set(settings);
  if (saved && changed) pasteboard::persist_paste_settings(*paste.preferences, settings);
}

void register_paste_commands(commands::CommandTable& table, const ProgramPaste& paste) {
  // The paste run and its notices are not built in the running program yet: the commands that need
  // them answer that paste delivery is not running.
  commands::pasteboard::register_paste_commands(table, {paste.state, paste.preferences, {}, {}});
}

void materialize_on_exit(const ProgramPaste& paste, core::Clock& clock) {
  if (paste.clipboard) paste.clipboard->materialize_promised_dictation_on_exit(clock);
}

}  // namespace tivro::program_paste
