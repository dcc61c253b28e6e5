#pragma once
// Which application a paste is for, in which language and script its text is, where the pasted text
// landed in the field, and the recording of the paste session without delaying the paste.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/pasteboard/focus_inspector.h"
#include "app/pasteboard/language_id.h"
#include "app/pasteboard/paste_state.h"
#include "app/pasteboard/session.h"
#include "core/clock.h"

namespace tivro::pasteboard {

struct PasteSessionContext {
  std::optional<std::uint64_t> detected_at;  // seconds since the epoch
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> language;
  std::optional<std::string> script_hint;
  std::optional<std::int32_t> pid;

  static PasteSessionContext from(const focus_inspector::AppInfo& info);
};

struct BaselineCapture {
  std::string anchor_before;
  std::string anchor_after;
  std::string baseline_text;
  std::size_t start = 0;  // byte offsets in the after-value
  std::size_t end = 0;
  bool unverified = false;
  bool anchors_found = true;
  bool operator==(const BaselineCapture&) const = default;
};

PasteSessionContext capture_session_context(PasteState& state);
bool is_context_fresh(const PasteSessionContext& context, bool require_recent, std::uint64_t elapsed_ms,
                      const core::Clock& clock);
void merge_block_context(PasteSessionContext& context, const BlockContext& block);
std::string describe_blocked_context_message(const BlockContext& block);

// Records the session when the store's lock is free at once; a busy store skips the record.
std::optional<std::string> record_paste_session(PasteState& state, session::NewPasteSession session);

std::optional<BaselineCapture> compute_baseline_capture(std::string_view before, std::string_view after,
                                                        std::string_view pasted);

std::optional<std::string> sanitize_language(std::string_view text);
std::optional<std::string> resolve_language_code(PasteState& state);
bool has_multi_language_selection(PasteState& state);
std::optional<std::string> detect_language_code(
    std::string_view text, const LanguageIdentifier& identifier = default_language_identifier());
std::optional<std::string> resolve_language_with_override(std::optional<std::string> explicit_language,
                                                          std::optional<std::string> session,
                                                          std::optional<std::string> detected,
                                                          std::optional<std::string> configured, bool multi);
std::optional<std::string> sanitize_script_hint(std::string_view text);
std::optional<std::string> script_hint_for_language(const std::optional<std::string>& language,
                                                    std::string_view text);
std::optional<std::string> detect_script_hint(std::string_view text);

// Fills the context's language and script hint for a paste of `text` (request values win).
void resolve_language_and_script(PasteState& state, PasteSessionContext& context, std::string_view text,
                                 const std::optional<std::string>& request_language,
                                 const std::optional<std::string>& request_script_hint,
                                 const LanguageIdentifier& identifier = default_language_identifier());

}  // namespace tivro::pasteboard
