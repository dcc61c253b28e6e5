#pragma once
// Whether a paste landed: the focused field is read after the paste and compared with the reading
// taken before it and with the text meant to be inserted. The outcome is true (seen), false (no
// evidence of an insertion) or absent (inconclusive: no fallback, so nothing is inserted twice).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/pasteboard/paste_result.h"
#include "core/clock.h"

namespace tivro::pasteboard {

// One reading of the focused accessibility element of the frontmost application.
struct FocusedControlSnapshot {
  std::optional<std::uint64_t> element_id;
  std::string value;
  std::optional<std::uint32_t> selection_start;
  std::optional<std::uint32_t> selection_length;
  std::optional<std::string> role;
  std::optional<std::string> method;
  std::optional<std::string> attribute;
  std::optional<std::int32_t> pid;
};

// Reads the focused control (blocking); nothing when no element or value could be read.
using SnapshotReader = std::function<std::optional<FocusedControlSnapshot>()>;

std::string normalize_for_verification_match(std::string_view text);
bool strong_expected_text_match_normalized(std::string_view observed, std::string_view expected);
bool plausible_insertion_growth(std::string_view before, std::string_view after, std::string_view expected);

struct VerifyOutcome {
  std::optional<bool> verified;
  std::optional<FocusedControlSnapshot> after;
};

struct TimedVerifyOutcome {
  std::optional<bool> verified;
  std::optional<FocusedControlSnapshot> after;
  std::uint64_t elapsed_ms = 0;
};

// One comparison: up to 4 reads 120 ms apart until one yields a snapshot.
VerifyOutcome verify_paste_landed_once(const std::string& expected, const FocusedControlSnapshot* before,
                                       const SnapshotReader& read, core::Clock& clock);
// Comparisons at 20, 45, 70 and 90 ms, a delayed recheck after a negative schedule, and the
// downgrade of a failure on a field that never changed.
VerifyOutcome verify_paste_landed(const std::string& expected, const FocusedControlSnapshot* before,
                                  bool allow_missing_before, const SnapshotReader& read, core::Clock& clock);
TimedVerifyOutcome verify_paste_landed_timed(const std::string& expected,
                                             const FocusedControlSnapshot* before, bool allow_missing_before,
                                             const SnapshotReader& read, core::Clock& clock);

std::optional<bool> downgrade_unverified_when_value_never_changed(std::optional<bool> verified,
                                                                  const std::optional<std::string>& before,
                                                                  const std::optional<std::string>& after);
bool paste_failure_is_unproven(std::optional<bool> verified, const std::optional<std::string>& before,
                               const std::optional<std::string>& after);
std::optional<std::string> paste_verification_mode_label(PasteMethod method, std::optional<bool> verified,
                                                         const std::optional<std::string>& bundle_id,
                                                         const std::optional<std::string>& app_name);

}  // namespace tivro::pasteboard
