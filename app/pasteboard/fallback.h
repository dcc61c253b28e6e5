#pragma once
// The ways besides Command-V that get a dictation into its target, and the background work around
// them: the block check started early as a preflight task, the direct insertion through the
// accessibility interface under its time limit, and the insertion-proof task that restores the user's
// clipboard as soon as the observation proves the paste landed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/pasteboard/dictation_clipboard.h"
#include "app/pasteboard/edit_monitor.h"
#include "app/pasteboard/focus_inspector.h"
#include "app/pasteboard/macos_paste_observation.h"
#include "app/pasteboard/session_context.h"
#include "core/channel.h"
#include "core/runtime.h"

namespace tivro::pasteboard {

using BlockDetection = std::expected<focus_inspector::BlockDecision, PasteError>;
using BlockCheck = std::function<BlockDetection(const PasteSessionContext& target)>;
// Sets manual accessibility for the applications that need it; its answer is not used here.
using ManualAccessibilityStep = std::function<void(const PasteSessionContext& target)>;

// Starts the block check of `target` on the runtime and returns at once. When the check passes and
// the active insertion observation follows the same process, the observation learns that the target
// passed the check.
[[nodiscard]] core::Task<BlockDetection> spawn_block_detection_preflight_task(core::Runtime& runtime,
                                                                              BlockCheck check,
                                                                              ManualAccessibilityStep manual,
                                                                              PasteSessionContext target);

// Takes the preflight out of `slot` and answers its result; a missing or failed preflight costs one
// direct check (preceded by the manual accessibility step).
[[nodiscard]] BlockDetection detect_auto_paste_block_with_preflight(
    std::optional<core::Task<BlockDetection>>& slot, core::Clock& clock, const BlockCheck& check,
    const ManualAccessibilityStep& manual, const PasteSessionContext& target);

inline constexpr std::chrono::milliseconds kDirectInsertLimit{1500};

using SelectionReplacer = std::function<std::expected<edit_monitor::ReplaceOutcome, PasteError>(
    const std::string& text, std::optional<std::int32_t> pid)>;

// Replaces the focused selection of the expected process with `text` on the blocking pool within
// kDirectInsertLimit. A late insertion is not stopped; the caller re-reads the field after a time-out.
[[nodiscard]] std::expected<edit_monitor::ReplaceOutcome, PasteError> accessibility_direct_insert(
    core::Runtime& runtime, const SelectionReplacer& replace, const std::string& text,
    std::optional<std::int32_t> pid);

// What the paste run sends to the proof task once it knows them.
struct ProofMessage {
  std::optional<std::string> session_id;
  std::optional<std::string> verification_mode;
};

struct InsertionProofInputs {
  std::optional<std::string> bundle_id;
  std::optional<std::string> app_name;
  core::Clock::time_point start;
  std::shared_ptr<macos_paste_observation::Observation> observation;
  std::uint64_t restore_id = 0;
  std::shared_ptr<core::Channel<ProofMessage>> channel;  // closed without a message: the sender dropped
};

// Waits for the observation to settle; when it proves the insertion, runs one guarded restore
// attempt of the registered restore. Returns the log line it wrote.
// A stop request ends the wait early, unproven.
std::string await_insertion_proof(DictationClipboard& dictation, core::Clock& clock,
                                  InsertionProofInputs inputs, std::stop_token stop = {});

}  // namespace tivro::pasteboard
