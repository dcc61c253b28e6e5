#pragma once
// Paste sessions: a short-lived record of each delivered dictation (what, where, in which language)
// that the edit monitor keeps up to date while the user goes on editing the field, and the bounded
// in-memory store that holds them. Nothing here is written to disk.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pasteboard/paste_result.h"
#include "core/clock.h"
#include "core/expected.h"
#include "core/json.h"

namespace tivro::pasteboard::session {

enum class EditingState { Typing, Settled, Aborted };
const char* editing_state_name(EditingState state);

struct LowConfidenceHint {
  std::string text;
  std::string normalized;
  float confidence = 0;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  std::optional<std::string> engine;
  bool operator==(const LowConfidenceHint&) const = default;
};
OrderedJson to_json(const LowConfidenceHint& hint);
[[nodiscard]] std::expected<LowConfidenceHint, core::JsonError> low_confidence_hint_from_json(
    const core::Json& json);

// The focused text control as read just before the paste.
struct PrePasteSnapshot {
  std::optional<std::uint64_t> element_id;
  std::string value;
  std::string pasted_text;
  std::optional<std::uint32_t> selection_start;
  std::optional<std::uint32_t> selection_length;
};

struct PasteSession {
  std::optional<std::uint64_t> last_observed_at;
  std::optional<std::uint64_t> observed_element_id;
  std::optional<std::uint64_t> first_observed_element_id;
  std::optional<PrePasteSnapshot> pre_paste;
  std::string id;
  std::string original_text;
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> observed_text;
  std::optional<std::string> language;
  std::optional<std::string> script_hint;
  std::optional<std::vector<LowConfidenceHint>> low_confidence_hints;
  std::optional<std::string> capture_role;
  std::optional<std::string> capture_method;
  std::optional<std::string> capture_attr;
  std::optional<std::int32_t> app_pid;
  std::optional<std::uint32_t> selection_start;
  std::optional<std::uint32_t> selection_length;
  std::uint64_t created_at = 0;
  bool monitor_done = false;
  bool element_changed = false;
  PasteMethod method = PasteMethod::AutoPaste;
  std::optional<EditingState> editing_state;
  core::Clock::time_point expires_at{};
};
OrderedJson to_json(const PasteSession& session);

struct NewPasteSession {
  std::string original_text;
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> language;
  std::optional<std::string> script_hint;
  std::optional<std::vector<LowConfidenceHint>> low_confidence_hints;
  std::optional<std::int32_t> app_pid;
  PasteMethod method = PasteMethod::AutoPaste;
};

struct Observation {
  std::string text;
  std::optional<std::uint32_t> selection_start;
  std::optional<std::uint32_t> selection_length;
  std::optional<EditingState> editing_state;
  std::optional<std::uint64_t> element_id;
  std::optional<std::string> capture_role;
  std::optional<std::string> capture_method;
  std::optional<std::string> capture_attr;
};

// Wall time in whole milliseconds since the epoch; 0 before the epoch.
std::uint64_t wall_clock_ms(const core::Clock& clock);

// First in, first out; sessions expire `ttl` after creation or after their observed text last
// changed. The store has no lock: its owner guards it with one mutex and callers hold it.
class PasteSessionStore {
 public:
  static constexpr std::chrono::seconds kDefaultTtl{300};
  static constexpr std::size_t kDefaultCapacity = 64;

  explicit PasteSessionStore(std::shared_ptr<core::Clock> clock, std::chrono::nanoseconds ttl = kDefaultTtl,
                             std::size_t capacity = kDefaultCapacity);

  std::string record(NewPasteSession session);
  std::optional<PasteSession> get(const std::string& id);
  std::optional<PasteSession> update_observed_text(const std::string& id, Observation observation);
  void set_pre_paste(const std::string& id, PrePasteSnapshot snapshot);
  void mark_monitor_done(const std::string& id);

  std::size_t size() const { return sessions_.size(); }

 private:
  void sweep();
  PasteSession* find(const std::string& id);

  std::shared_ptr<core::Clock> clock_;
  std::chrono::nanoseconds ttl_;
  std::size_t capacity_;
  std::deque<PasteSession> sessions_;
};

}  // namespace tivro::pasteboard::session
