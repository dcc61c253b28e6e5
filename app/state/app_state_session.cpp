// Recording sessions: every per-session fact is tagged with its session id, so late work of an older
// session neither changes nor reads the current one.

#include <algorithm>
#include <cctype>

#include "app/state/app_state.h"
#include "core/ascii.h"

namespace tivro {
namespace {

// Clears a session-tagged slot only when it belongs to `id`.
template <class T>
void clear_if_tagged(const LockCell<std::optional<std::pair<std::uint64_t, T>>>& cell, std::uint64_t id) {
  auto slot = cell.lock();
  if (slot.poisoned()) return;
  if (*slot && (*slot)->first == id) slot->reset();
}
}  // namespace

std::uint64_t AppState::begin_recording_session() {
  return begin_recording_session_in(accounts::session::SessionGuard::capture());
}

std::uint64_t AppState::begin_recording_session_in(std::optional<accounts::session::SessionGuard> guard) {
  if (guard) {
    auto slot = session.recording_session_guard.lock();
    if (!slot.poisoned()) *slot = std::move(guard);
  }
  const std::uint64_t id = session.recording_session_counter->fetch_add(1) + 1;
  // The previous session's facts go before the new id becomes current, so a reader that sees the new
  // id never sees them.
  if (auto slot = session.recording_local_fallback.lock(); !slot.poisoned()) slot->reset();
  if (auto slot = session.recording_cloud_asr_upload_expected.lock(); !slot.poisoned()) slot->reset();
  session.ask_bar_dictation_session->store(0);
  session.recording_session_id->store(id);
  if (auto slot = llm.session_local_llm_route.lock(); !slot.poisoned()) slot->reset();
  return id;
}

void AppState::clear_recording_session() {
  session.dictation_works.take_recording().reset();
  const std::uint64_t old = session.recording_session_id->exchange(0);
  clear_if_tagged(session.recording_local_fallback, old);
  clear_if_tagged(session.recording_cloud_asr_upload_expected, old);
  if (old != 0) {
    std::uint64_t expected = old;
    session.ask_bar_dictation_session->compare_exchange_strong(expected, 0);
  }
}

bool AppState::reset_recording_session_if_matches(std::uint64_t id) {
  std::uint64_t expected = id;
  if (!session.recording_session_id->compare_exchange_strong(expected, 0)) return false;
  session.dictation_works.take_recording().reset();
  clear_if_tagged(session.recording_local_fallback, id);
  clear_if_tagged(session.recording_cloud_asr_upload_expected, id);
  return true;
}

std::shared_ptr<LiveDictationAttempt> AppState::dictation_attempt(std::uint64_t id) {
  auto map = session.dictation_attempts.lock();
  auto& entry = (*map)[id];
  if (!entry) entry = std::make_shared<LiveDictationAttempt>();
  return entry;
}

void AppState::forget_dictation_attempt(std::uint64_t id) {
  session.dictation_attempts.lock()->erase(id);
}

void AppState::set_recording_cloud_asr_upload_expected(std::uint64_t id, bool expected) {
  if (id != session.recording_session_id->load()) return;
  if (expected) dictation_attempt(id)->start_cloud();
  auto slot = session.recording_cloud_asr_upload_expected.lock();
  if (slot.poisoned()) return;
  *slot = std::pair{id, expected};
}

std::optional<bool> AppState::recording_cloud_asr_upload_expected_for_session(std::uint64_t id) const {
  auto slot = session.recording_cloud_asr_upload_expected.lock();
  if (slot.poisoned() || !*slot || (*slot)->first != id) return std::nullopt;
  return (*slot)->second;
}

void AppState::set_recording_local_fallback(std::uint64_t id, std::optional<std::string> reason) {
  auto slot = session.recording_local_fallback.lock();
  if (slot.poisoned()) return;
  // A late writer of an older session never replaces or clears the value of another session that is
  // stored in the single slot; it may fill an empty slot (tagged with its own id).
  if (*slot && (*slot)->first != id) {
    const std::uint64_t stored = (*slot)->first;
    const std::uint64_t current = session.recording_session_id->load();
    if (!reason || stored == current) return;
  }
  if (reason) {
    *slot = std::pair{id, std::move(*reason)};
  } else if (*slot && (*slot)->first == id) {
    slot->reset();
  }
}

std::optional<std::string> AppState::recording_local_fallback_for_session(std::uint64_t id) const {
  auto slot = session.recording_local_fallback.lock();
  if (slot.poisoned() || !*slot || (*slot)->first != id) return std::nullopt;
  return (*slot)->second;
}

std::optional<SessionLanguageHint> AppState::session_language_hint() const {
  auto slot = session.session_language_hint_cell.lock();
  if (slot.poisoned()) return std::nullopt;
  return *slot;
}

void AppState::set_session_language_hint(std::optional<SessionLanguageHint> hint) {
  auto slot = session.session_language_hint_cell.lock();
  if (slot.poisoned()) return;
  *slot = std::move(hint);
}

bool AppState::set_session_language_hint_if_missing(SessionLanguageHint hint) {
  auto slot = session.session_language_hint_cell.lock();
  if (slot.poisoned() || slot->has_value()) return false;
  *slot = std::move(hint);
  return true;
}

std::optional<std::string> AppState::app_language_prefill_hint(std::string_view app) const {
  auto key = core::ascii_lower(core::ascii_trim(app));
  if (key.empty()) return std::nullopt;
  auto hints = session.app_language_prefill_hints.lock();
  if (hints.poisoned()) return std::nullopt;
  auto it = hints->entries.find(key);
  if (it == hints->entries.end()) return std::nullopt;
  return it->second.language;
}

void AppState::remember_app_language_prefill_hint(std::string_view app, std::string_view language) {
  auto key = core::ascii_lower(core::ascii_trim(app));
  auto lang = core::ascii_lower(core::ascii_trim(language));
  if (key.empty() || lang.empty()) return;
  auto hints = session.app_language_prefill_hints.lock();
  if (hints.poisoned()) return;
  hints->entries.insert_or_assign(key, AppLanguageHints::Entry{lang, hints->next++});
  // Past the limit the least recently remembered entries go; the one just remembered is the newest.
  while (hints->entries.size() > kAppLanguageHintLimit) {
    auto oldest =
        std::ranges::min_element(hints->entries, {}, [](const auto& e) { return e.second.remembered; });
    hints->entries.erase(oldest);
  }
}

bool AppState::try_begin_cancel() {
  std::uint64_t target = session.recording_session_id->load();
  if (target == 0) target = session.recording_terminal_session->load();
  std::uint64_t expected = 0;
  if (!session.session_cancel_marker->compare_exchange_strong(expected,
                                                              target == 0 ? kCancelWithoutSession : target)) {
    return false;
  }
  if (target == 0) return true;
  dictation_attempt(target)->mark_cancelled();
  const std::uint64_t old = session.last_cancelled_session->exchange(target);
  if (old != 0 && old != target) session.previous_cancelled_session->store(old);
  return true;
}

bool AppState::session_was_cancelled(std::uint64_t id) const {
  if (id == 0) return false;
  return id == session.last_cancelled_session->load() || id == session.previous_cancelled_session->load();
}

bool AppState::session_cancel_blocks_rescue(std::optional<std::uint64_t> id) const {
  if (!id || *id == 0) return false;
  if (session_was_cancelled(*id)) return true;
  const std::uint64_t marker = session.session_cancel_marker->load();
  return marker != 0 && marker != kCancelWithoutSession && marker == *id;
}

std::optional<TerminalClaim> AppState::try_claim_recording_terminal(std::uint64_t id) {
  if (id == 0 || id != session.recording_session_id->load()) return std::nullopt;
  for (;;) {
    std::uint64_t t = session.recording_terminal_session->load();
    if (t == id) return std::nullopt;
    if (t != 0 && t == session.recording_session_id->load()) return std::nullopt;
    if (session.recording_terminal_session->compare_exchange_strong(t, id)) break;
  }
  if (session.recording_session_id->load() != id) {
    std::uint64_t mine = id;
    session.recording_terminal_session->compare_exchange_strong(mine, 0);
    return std::nullopt;
  }
  return TerminalClaim{recording_local_fallback_for_session(id), id,
                       recording_cloud_asr_upload_expected_for_session(id)};
}

void AppState::set_pending_recording_kind(RecordingKind kind) {
  auto slot = session.pending_recording_kind.lock();
  if (slot.poisoned()) return;
  *slot = kind;
}

std::optional<RecordingKind> AppState::take_pending_recording_kind() {
  auto slot = session.pending_recording_kind.lock();
  if (slot.poisoned()) return std::nullopt;
  return std::exchange(*slot, std::nullopt);
}

std::optional<RecordingKind> AppState::peek_pending_recording_kind() const {
  auto slot = session.pending_recording_kind.lock();
  if (slot.poisoned()) return std::nullopt;
  return *slot;
}

}  // namespace tivro
