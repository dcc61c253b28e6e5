#pragma once
// Paste delivery in the running program: the paste state and the preferences file it persists to, the
// clipboard layer over the platform clipboard, the saved paste settings loaded at start-up, the paste
// settings commands, and the promised dictation left on the clipboard as real data at exit.

#include <filesystem>
#include <memory>

#include "app/commands/command_table.h"
#include "app/pasteboard/clipboard.h"
#include "app/pasteboard/paste_consumption.h"
#include "app/pasteboard/paste_state.h"
#include "app/pasteboard/settings.h"
#include "app/platform/clipboard.h"
#include "core/clock.h"

namespace tivro::program_paste {

struct ProgramPaste {
  std::shared_ptr<pasteboard::PasteState> state;
  std::shared_ptr<pasteboard::PreferencesFile> preferences;
  std::shared_ptr<pasteboard::paste_consumption::PasteConsumption> consumption;
  // None when the platform has no clipboard.
  std::shared_ptr<pasteboard::clipboard::ClipboardAccess> clipboard;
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

// The paste commands (settings, refused-paste retry and dismissal, overlay readiness).
void register_paste_commands(commands::CommandTable& table, const ProgramPaste& paste);

// Exit path: an unread promised dictation stays on the clipboard as real data (waits at most 1 s for
// the clipboard lock).
void materialize_on_exit(const ProgramPaste& paste, core::Clock& clock);

}  // namespace tivro::program_paste
