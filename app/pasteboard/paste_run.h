#pragma once
// The one serialised paste run through which every finished text reaches the application the user
// works in: prepare the text, write it to the clipboard with the user's clipboard kept, resolve
// language and script, find the target, check it for blocks, deliver through the Paste menu item,
// Command-V with verification, a global Command-V or the accessibility insertion until one lands,
// then decide when the user's clipboard comes back and record the paste session.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/pasteboard/activation.h"
#include "app/pasteboard/autopaste.h"
#include "app/pasteboard/clipboard.h"
#include "app/pasteboard/dictation_clipboard.h"
#include "app/pasteboard/fallback.h"
#include "app/pasteboard/focus_capture.h"
#include "app/pasteboard/focus_inspector.h"
#include "app/pasteboard/paste_notice.h"
#include "app/pasteboard/paste_result.h"
#include "app/pasteboard/paste_state.h"
#include "app/pasteboard/session_context.h"
#include "app/platform/accessibility.h"
#include "app/platform/clipboard.h"
#include "app/platform/input_synth.h"
#include "app/platform/workspace.h"
#include "core/runtime.h"

namespace tivro::pasteboard {

struct PasteRequest {
  std::string text;
  std::optional<RichClipboardPayload> rich;
  std::optional<std::string> language;
  std::optional<std::string> script_hint;
  std::optional<std::vector<session::LowConfidenceHint>> low_confidence_hints;
  std::optional<std::uint64_t> paste_id;
  // Keys of the chat @mentions in the text; their "@" is taken out again for a target that is not a
  // chat.
  std::optional<std::vector<std::string>> mention_keys;
};

// Answers whether pasting into the target's focused element must be refused; an error when the
// check itself failed.
using BlockDetector = std::function<std::expected<focus_inspector::BlockDecision, PasteError>(
    const PasteSessionContext& target)>;

// Shows the paste card for a refused or blocked paste.
using RefusedPasteAnnouncer = std::function<void(const AutoPasteBlockedPayload&)>;

// The desktop facilities a paste uses.
struct PasteDesktop {
  platform::Clipboard& clipboard;
  platform::InputSynth& input;
  platform::Accessibility& accessibility;
  platform::Workspace& workspace;
};

class PasteRun {
 public:
  static constexpr const char* kCopiedMessage = "Text copied to clipboard";
  static constexpr const char* kBlockCheckFailedMessage =
      "Could not check the target for secure fields. Text copied to clipboard.";

  PasteRun(PasteDesktop desktop, PasteState& state, core::Runtime& runtime,
           DictationClipboard::MainThreadProbe main_thread_responsive = {});
  ~PasteRun();

  void set_block_detector(BlockDetector detector);
  void set_announcer(RefusedPasteAnnouncer announcer);
  // Where refused and unproven pastes show their card; the notices must outlive this run.
  void set_notices(paste_notice::PasteNotices* notices);

  // "Paste now" on a card: pastes the card's text once into the application in front now. When the
  // clipboard no longer holds the text (the user copied something since), the text goes out through
  // the dictation write, so the user's newer clipboard is kept and comes back afterwards.
  RetryPasteOutcome retry_refused_paste(paste_notice::PasteNotices& notices, std::uint64_t retry_id);

  // The paste ids handed out so far (the newest one).
  std::uint64_t newest_paste_id() const { return paste_id_counter_.load(); }

  // Runs one paste to its end; the only error is a failed clipboard write.
  [[nodiscard]] std::expected<PasteResult, PasteError> paste_text(const PasteRequest& request);
  // Starts the run on the runtime: a caller that stops waiting (its time limit) leaves the run to
  // finish on its own, so the text is still delivered and the user's clipboard still comes back.
  [[nodiscard]] core::Task<std::expected<PasteResult, PasteError>> spawn_paste_text(PasteRequest request);

  std::uint64_t next_paste_id() { return paste_id_counter_.fetch_add(1) + 1; }

  // The default check: a secure text field, an application in the protected list, or an
  // application that does not answer (the check then fails).
  [[nodiscard]] std::expected<focus_inspector::BlockDecision, PasteError> detect_block(
      const PasteSessionContext& target);
  void set_protected_apps(std::vector<std::string> bundle_ids);

  clipboard::ClipboardAccess& clipboard_access() { return access_; }
  DictationClipboard& dictation_clipboard() { return dictation_; }
  paste_consumption::PasteConsumption& consumption() { return *consumption_; }
  PasteTargetCircuits& circuits() { return circuits_; }

 private:
  struct Run;
  // Brings the target up to date, decides whether typing automation may type the text, moves the
  // focus to the window's text box, starts the background reads of the target and types where allowed.
  void prepare_target(Run& run);
  // Settles which application the keystroke paste addresses; clears the intent when none may be.
  void resolve_paste_target(Run& run);
  void dispatch_cascade(Run& run);
  // Types chat mentions and file tags so the target's completion accepts each; the method becomes
  // AutoPaste when the text was typed, Blocked when the block check refused it.
  void type_with_tags(Run& run, bool slack_typing);
  void prepare_observation(Run& run, std::int32_t pid);
  void start_preflight(Run& run);
  void drop_preflight_unless_for_target(Run& run);
  void start_capture(Run& run, const std::optional<std::string>& bundle_id,
                     const std::optional<std::string>& app_name);
  // Takes a detection of the application in front as the target; false for this program itself.
  bool adopt_detected_target(Run& run, const focus_inspector::AppInfo& info);
  void complete(Run& run, PasteResult& result);
  std::optional<std::int32_t> resolve_target(Run& run);
  void announce(const Run& run, const BlockContext& block);
  BlockCheck block_check();
  void manual_accessibility(const PasteSessionContext& target);
  std::optional<FocusedControlSnapshot> read_target_field(std::int32_t pid);

  PasteDesktop desktop_;
  PasteState& state_;
  core::Runtime& runtime_;
  core::Clock& clock_;
  std::shared_ptr<paste_consumption::PasteConsumption> consumption_;
  clipboard::ClipboardAccess access_;
  PasteTargetCircuits circuits_;
  DictationClipboard dictation_;
  autopaste::Autopaste autopaste_;
  autopaste::Activation activation_;
  focus_inspector::FocusInspector inspector_;

  std::mutex coordinator_;  // PASTE_TEXT_COORDINATOR: one paste run at a time
  std::atomic<std::uint64_t> paste_id_counter_{0};
  std::mutex hooks_mutex_;
  BlockDetector block_detector_;
  RefusedPasteAnnouncer announcer_;
  paste_notice::PasteNotices* notices_ = nullptr;
  std::mutex protected_mutex_;
  std::vector<std::string> protected_apps_;
  std::mutex proofs_mutex_;
  std::vector<core::Task<std::string>> proofs_;

 public:
  // Blocks until every insertion-proof task started so far has ended (tests drive the clock meanwhile).
  void wait_for_proof_tasks();
};

}  // namespace tivro::pasteboard
