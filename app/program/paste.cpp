#include "app/program/paste.h"

#include "app/commands/pasteboard.h"
#include "core/log.h"

namespace tivro::program {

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

bool install_paste_delivery(ProgramPaste& paste, const platform::Platform& platform, core::Runtime& runtime,
                            platform::AppHandle app) {
  if (!platform.clipboard || !platform.input_synth || !platform.accessibility || !platform.workspace) {
    core::log::get("tivro::program_paste")->warn("Paste delivery not started: the platform has no desktop");
    return false;
  }
  // One holder keeps the desktop facilities, the run and its cards; the cards go first, as they call
  // back into the run.
  struct Holder {
    Holder(const platform::Platform& p, pasteboard::PasteState& state, core::Runtime& runtime)
        : clipboard(p.clipboard),
          input(p.input_synth),
          accessibility(p.accessibility),
          workspace(p.workspace),
          run({*clipboard, *input, *accessibility, *workspace}, state, runtime) {}
    ~Holder() {
      run.set_notices(nullptr);
      notices.reset();
    }
    std::shared_ptr<platform::Clipboard> clipboard;
    std::shared_ptr<platform::InputSynth> input;
    std::shared_ptr<platform::Accessibility> accessibility;
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<pasteboard::PasteState> state_keeper;
    pasteboard::PasteRun run;
    std::unique_ptr<pasteboard::paste_notice::PasteNotices> notices;
  };
  auto holder = std::make_shared<Holder>(platform, *paste.state, runtime);
  holder->state_keeper = paste.state;
  auto* run = &holder->run;
  pasteboard::paste_notice::NoticeSurface surface;
  // No notice overlay window exists in this build: the card reaches the pages as the event alone.
  surface.emit =
      [app](
          const pasteboard::AutoPasteBlockedPayload& payload) -> std::expected<void, pasteboard::PasteError> {
    auto sent = app.emit("auto-paste-blocked", pasteboard::to_json(payload));
    if (!sent) return core::fail(pasteboard::PasteErrorKind::Overlay, std::move(sent.error()));
    return {};
  };
  holder->notices =
      std::make_unique<pasteboard::paste_notice::PasteNotices>(pasteboard::paste_notice::NoticeDeps{
          runtime, std::move(surface), [run] { return run->newest_paste_id(); },
          [run](const std::string& text) {
            auto held = run->clipboard_access().read_from_clipboard();
            return held && *held == text;
          },
          holder->workspace->current_application().pid});
  run->set_notices(holder->notices.get());
  paste.run = std::shared_ptr<pasteboard::PasteRun>(holder, run);
  paste.notices = std::shared_ptr<pasteboard::paste_notice::PasteNotices>(holder, holder->notices.get());
  paste.clipboard = std::shared_ptr<pasteboard::clipboard::ClipboardAccess>(holder, &run->clipboard_access());
  return true;
}

void register_paste_commands(commands::CommandTable& table, const ProgramPaste& paste) {
  commands::pasteboard::register_paste_commands(table,
                                                {paste.state, paste.preferences, paste.run, paste.notices});
}

void materialize_on_exit(const ProgramPaste& paste, core::Clock& clock) {
  if (paste.clipboard) paste.clipboard->materialize_promised_dictation_on_exit(clock);
}

}  // namespace tivro::program
