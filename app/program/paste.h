#pragma once
// Paste delivery in the running program: the paste state and the preferences file it persists to, the
// clipboard layer over the platform clipboard, the saved paste settings loaded at start-up, the paste
// run with its paste cards, the paste commands, and the promised dictation left on the clipboard as
// real data at exit.

#include <filesystem>
#include <memory>

#include "app/commands/command_table.h"
#include "app/pasteboard/clipboard.h"
#include "app/pasteboard/paste_consumption.h"
#include "app/pasteboard/paste_notice.h"
#include "app/pasteboard/paste_run.h"
#include "app/pasteboard/paste_state.h"
#include "app/pasteboard/settings.h"
#include "app/platform/app_host.h"
#include "app/platform/clipboard.h"
#include "app/platform/platform.h"
#include "core/clock.h"
#include "core/runtime.h"

namespace tivro::program {

struct ProgramPaste {
  std::shared_ptr<pasteboard::PasteState> state;
  std::shared_ptr<pasteboard::PreferencesFile> preferences;
  std::shared_ptr<pasteboard::paste_consumption::PasteConsumption> consumption;
  // None when the platform has no clipboard.
  std::shared_ptr<pasteboard::clipboard::ClipboardAccess> clipboard;
  // The one paste run and its paste cards; none until install_paste_delivery built them (and on a
  // platform without a desktop).
  std::shared_ptr<pasteboard::PasteRun> run;
  std::shared_ptr<pasteboard::paste_notice::PasteNotices> notices;
};

// The paste objects with default settings; the preferences file has no path yet. `clipboard` may be
// null (no clipboard layer then); it must outlive the result.
ProgramPaste make_program_paste(std::shared_ptr<core::Clock> clock,
                                const std::shared_ptr<platform::Clipboard>& clipboard);

// Start-up: points the preferences file at <data>/preferences.json and loads the saved settings into
// the paste state when the file has valid ones (the defaults otherwise). Automatic pasting is then
// switched on, clipboard-only mode off and the paste delay set to 0; saved settings that this changed
// are written back.
void load_saved_settings(ProgramPaste& paste, const std::filesystem::path& data_dir);

// Builds the paste run over the platform's desktop (clipboard, synthetic keys, accessibility,
// workspace) and its paste cards, which reach the pages as "auto-paste-blocked" through `app`. From
// then on the clipboard layer is the run's own, so the promise it leaves is the one kept at exit.
// Returns false, building nothing, when the platform lacks one of the four.
bool install_paste_delivery(ProgramPaste& paste, const platform::Platform& platform, core::Runtime& runtime,
                            platform::AppHandle app);

// The paste commands (settings, refused-paste retry and dismissal, overlay readiness); the last three
// answer that paste delivery is not running until install_paste_delivery built the run.
void register_paste_commands(commands::CommandTable& table, const ProgramPaste& paste);

// Exit path: an unread promised dictation stays on the clipboard as real data (waits at most 1 s for
// the clipboard lock).
void materialize_on_exit(const ProgramPaste& paste, core::Clock& clock);

}  // namespace tivro::program
