#pragma once
// The application state's cells of the recording session and its delivery context: the session ids
// and cancel marks, the recording's state, the front application and the dictation attempts. Each is
// its own cell (see state_cell.h); the operations that span them are AppState's methods.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/accounts/session.h"
#include "app/base/live_attempt.h"
#include "app/base/recording_types.h"
#include "app/base/state_cell.h"
#include "app/state/capture_jobs.h"
#include "core/json.h"

namespace tivro::commands::note_capture {
class Control;
}

namespace tivro {

// The application record of the front application (name, bundle id, process id); the frontmost
// watcher fills it.
struct AppContextRecord {
  std::string name;
  std::string bundle_id;
  std::int32_t process_id = 0;
  std::optional<std::string> icon;
  // The rewrite mode the application suggests: 0 none, 1 clean, 2 email, 3 note.
  std::uint8_t detected_mode = 0;
  bool operator==(const AppContextRecord&) const = default;
};

// Language last used per application (keys and values trimmed and lower-cased), each with the order
// in which it was remembered, so the map sheds its oldest entry when it grows past its limit.
struct AppLanguageHints {
  struct Entry {
    std::string language;
    std::uint64_t remembered = 0;
  };
  std::map<std::string, Entry, std::less<>> entries;
  std::uint64_t next = 0;
};

inline constexpr std::size_t kAppLanguageHintLimit = 64;

struct RecordingSessionCells {
  LockCell<std::optional<AppContextRecord>> detected_app_context{"detected_app_context"};
  LockCell<std::optional<AppContextRecord>> fallback_app_context{"fallback_app_context"};
  LockCell<std::optional<AppContextRecord>> recording_app_context{"recording_app_context"};
  // Raised by one each time a recording prepares its application context.
  SharedCounter recording_context_generation = make_counter();
  SharedFlag prefer_internal_target = make_flag(false);
  SharedFlag ask_bar_dictation_target = make_flag(false);
  SharedCounter ask_bar_dictation_session = make_counter();
  LockCell<std::optional<core::Json>> frontmost_snapshot{"frontmost_snapshot"};
  SharedFlag frontmost_refresh_in_flight = make_flag(false);
  LockCell<std::optional<RecordingKind>> pending_recording_kind{"pending_recording_kind"};
  LockCell<std::optional<SessionLanguageHint>> session_language_hint_cell{"session_language_hint_cell"};
  LockCell<RecordingState> recording_state{"recording_state"};
  SharedCounter session_cancel_marker = make_counter();
  SharedCounter last_cancelled_session = make_counter();
  SharedCounter previous_cancelled_session = make_counter();
  SharedCounter recording_session_counter = make_counter();
  SharedCounter recording_session_id = make_counter();
  SharedCounter recording_terminal_session = make_counter();
  LockCell<std::optional<std::pair<std::uint64_t, std::string>>> recording_local_fallback{
      "recording_local_fallback"};
  LockCell<std::optional<std::pair<std::uint64_t, bool>>> recording_cloud_asr_upload_expected{
      "recording_cloud_asr_upload_expected"};
  LockCell<AppLanguageHints> app_language_prefill_hints{"app_language_prefill_hints"};
  LockCell<std::uint64_t> pending_cancel_session{"pending_cancel_session", std::uint64_t{0}};
  LockCell<std::map<std::uint64_t, std::shared_ptr<LiveDictationAttempt>>> dictation_attempts{
      "dictation_attempts"};
  LockCell<std::optional<accounts::session::SessionGuard>> recording_session_guard{"recording_session_guard"};
  accounts::session::WorkSet dictation_works;
  capture_jobs::CaptureJobs capture_jobs;
  std::shared_ptr<commands::note_capture::Control> note_capture;
  LockCell<std::map<std::uint64_t, core::Json>> regional_finalize_contexts{"regional_finalize_contexts"};
  LockCell<std::optional<core::Json>> note_live_words{"note_live_words"};
};

}  // namespace tivro
