#include "app/commands/recording/regional_session_context.h"

#include "app/state/app_state.h"
#include "core/log.h"

namespace tivro::commands::recording {

DictionaryEntriesReceiver spawn_dictionary_entries_read(core::Runtime& runtime,
                                                        std::function<core::Json()> read) {
  auto watch = std::make_shared<DictionaryEntriesWatch>();
  runtime.spawn_blocking(
      [watch, read = std::move(read)] {
        // Waiters must never be left waiting: a read that fails closes the watch.
        try {
          if (read) watch->publish(read());
        } catch (const std::exception& e) {
          core::log::get("tivro::commands::recording::regional_session_context")
              ->warn("Dictionary entries read failed: {}", e.what());
        }
        watch->close();
      },
      "dictionary-entries-read");
  return watch;
}

bool store_prepared_finalize_context_if(RecordingSessionCells& session, std::uint64_t session_id,
                                        core::Json context) {
  auto store = session.regional_finalize_contexts.lock();
  if (store.poisoned()) return false;
  // Checked under the store's lock: a stop that ends the session first finds nothing stored later.
  if (session_id == 0 || session.recording_session_id->load() != session_id) return false;
  (*store)[session_id] = std::move(context);
  return true;
}

void forget_prepared_finalize_context(RecordingSessionCells& session, std::uint64_t session_id) {
  if (auto store = session.regional_finalize_contexts.lock(); !store.poisoned()) store->erase(session_id);
}

core::Task<void> spawn_prepare_finalize_context_task(core::Runtime& runtime, std::shared_ptr<AppState> state,
                                                     DictionaryEntriesReceiver entries,
                                                     std::function<core::Json(const core::Json&)> prepare,
                                                     std::uint64_t session_id) {
  return runtime.spawn_blocking(
      [state = std::move(state), entries = std::move(entries), prepare = std::move(prepare), session_id] {
        if (!entries) return;
        auto read = entries->wait();
        if (!read) return;
        auto context = prepare ? prepare(*read) : core::Json{{"dictionary_entries", *read}};
        if (!store_prepared_finalize_context_if(state->session, session_id, std::move(context)))
          core::log::get("tivro::commands::recording::regional_session_context")
              ->debug("Regional dictation prep skipped: recording session no longer active session_id={}",
                      session_id);
      },
      "prepare-finalize-context");
}

}  // namespace tivro::commands::recording
