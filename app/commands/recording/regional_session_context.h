#pragma once
// Context of a recording that the regional cloud dictation uses at its finalize step, gathered beside
// the start so the start does not wait for it: the dictionary entries of the session languages and
// the finalize context prepared from them. What is stored is keyed by the session and refused once
// that session is no longer the active one, which makes late results of a stopped start harmless.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/commands/recording/start/capture_preparation.h"
#include "core/json.h"
#include "core/runtime.h"

namespace tivro {
class AppState;
struct RecordingSessionCells;
}  // namespace tivro

namespace tivro::commands::recording {

// Reads the entries on the blocking pool; every receiver shares the one result.
DictionaryEntriesReceiver spawn_dictionary_entries_read(core::Runtime& runtime,
                                                        std::function<core::Json()> read);

// Stores the finalize context for the session while it is the active recording; true when stored.
bool store_prepared_finalize_context_if(RecordingSessionCells& session, std::uint64_t session_id,
                                        core::Json context);

// Drops what was stored for the session (a start that was undone).
void forget_prepared_finalize_context(RecordingSessionCells& session, std::uint64_t session_id);

// Waits for the entries (a failed read ends the task quietly), prepares the finalize context from them
// and stores it for the session.
core::Task<void> spawn_prepare_finalize_context_task(core::Runtime& runtime, std::shared_ptr<AppState> state,
                                                     DictionaryEntriesReceiver entries,
                                                     std::function<core::Json(const core::Json&)> prepare,
                                                     std::uint64_t session_id);

}  // namespace tivro::commands::recording
