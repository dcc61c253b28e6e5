#include "app/pasteboard/paste_run.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "app/base/sanitization.h"
#include "app/pasteboard/app_timing.h"
#include "app/pasteboard/delivery.h"
#include "app/pasteboard/edit_monitor.h"
#include "app/pasteboard/reliability.h"
#include "app/pasteboard/target_resolution.h"
#include "app/pasteboard/text_focus.h"
#include "app/pasteboard/verification.h"
#include "app/pasteboard/window_text_box.h"
#include "app/utils/accessibility.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/shaping/chat_mentions.h"
#include "core/shaping/router.h"

namespace tivro::pasteboard {
namespace {

using namespace std::chrono_literals;

TIVRO_DEFINE_LOGGER("tivro::pasteboard");

std::string hashed(const std::optional<std::string>& s) {
  return s ? utils::sanitization::hash_identifier(*s) : std::string("none");
}

std::uint64_t saturating_add(std::optional<std::uint64_t> a, std::uint64_t b) {
  std::uint64_t base = a.value_or(0);
  return base > UINT64_MAX - b ? UINT64_MAX : base + b;
}

constexpr std::uint64_t kCircuitCooldownMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(PasteTargetCircuits::kCooldown).count();
constexpr const char* kAutoTagDisabledTypingMsg =
    "Typing automation skipped because Auto-tag known contacts toggle is off; using clipboard/legacy paste "
    "path";
constexpr const char* kWorkspaceDisabledTypingMsg =
    "Typing automation skipped entirely because workspace toggle is off; using clipboard/legacy paste path";

std::uint64_t ms_since(const core::Clock& clock, core::Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// The values one run keeps while it works.
struct PasteRun::Run {
  PasteRequest request;
  std::uint64_t paste_id = 0;
  core::Clock::time_point start{};
  PasteSessionContext target;
  std::uint64_t recording_duration_ms = 0;
  std::string text;
  std::optional<RichClipboardPayload> rich;
  bool intent = false;
  std::shared_ptr<paste_consumption::ReadSignal> read_signal;
  std::optional<clipboard::ClipboardSnapshot> snapshot;
  clipboard::ClipboardState after_write;
  std::optional<std::uint64_t> restore_id;
  PasteMethod method = PasteMethod::ClipboardOnly;
  std::optional<bool> verified;
  std::optional<std::string> message = std::string(kCopiedMessage);
  std::optional<std::uint64_t> dispatch_ms;
  std::optional<std::uint64_t> verification_ms;
  std::optional<BlockContext> block;
  FocusedBeforeState focused_before;
  std::optional<FocusedControlSnapshot> focused_after;
  std::optional<std::string> session_id;
  std::uint64_t keystrokes_before = 0;
  std::shared_ptr<macos_paste_observation::Observation> observation;
  std::optional<core::Task<BlockDetection>> preflight;
  PasteSessionContext preflight_for;  // the target the preflight checks
  bool block_check_error = false;
  std::shared_ptr<macos_paste_observation::Observation> proof;
  std::shared_ptr<core::Channel<ProofMessage>> proof_channel;
};

PasteRun::PasteRun(PasteDesktop desktop, PasteState& state, core::Runtime& runtime,
                   DictationClipboard::MainThreadProbe main_thread_responsive)
    : desktop_(desktop),
      state_(state),
      runtime_(runtime),
      clock_(runtime.clock()),
      consumption_(std::make_shared<paste_consumption::PasteConsumption>(
          std::shared_ptr<core::Clock>(&runtime.clock(), [](core::Clock*) {}))),
      access_(desktop.clipboard, consumption_),
      circuits_(std::shared_ptr<core::Clock>(&runtime.clock(), [](core::Clock*) {})),
      dictation_(access_, circuits_, desktop.accessibility, runtime, std::move(main_thread_responsive)),
      autopaste_(desktop.input, runtime.clock(), *consumption_),
      activation_(desktop.workspace, desktop.accessibility, runtime.clock()),
      inspector_(desktop.workspace, desktop.accessibility, runtime) {
  consumption_->set_keystroke_observer([](core::Clock::time_point at) {
    if (auto observation = macos_paste_observation::Observation::active())
      observation->note_paste_keystroke(at);
  });
}

PasteRun::~PasteRun() {
  consumption_->set_keystroke_observer({});
  {
    std::lock_guard lock(proofs_mutex_);
    for (auto& t : proofs_) t.request_stop();
  }
  wait_for_proof_tasks();
}

void PasteRun::wait_for_proof_tasks() {
  std::vector<core::Task<std::string>> tasks;
  {
    std::lock_guard lock(proofs_mutex_);
    tasks.swap(proofs_);
  }
  for (auto& t : tasks) (void)t.wait_until(clock_, core::Clock::time_point::max());
}

BlockCheck PasteRun::block_check() {
  BlockDetector detector;
  {
    std::lock_guard lock(hooks_mutex_);
    detector = block_detector_;
  }
  if (detector) return detector;
  return [this](const PasteSessionContext& target) { return detect_block(target); };
}

void PasteRun::manual_accessibility(const PasteSessionContext& target) {
  ensure_manual_accessibility_if_needed(
      target.app_name, target.bundle_id, target.pid,
      [this](std::string_view b, std::int32_t p) -> std::expected<bool, PasteError> {
        auto forced = utils::accessibility::ensure_manual_accessibility(desktop_.accessibility, b, p);
        if (!forced) return core::fail(PasteErrorKind::Accessibility, std::move(forced.error()));
        return *forced;
      });
}

std::optional<FocusedControlSnapshot> PasteRun::read_target_field(std::int32_t pid) {
  auto snapshot = edit_monitor::read_focused_control_snapshot(desktop_.accessibility, desktop_.workspace);
  if (!snapshot || snapshot->pid != pid) return std::nullopt;
  return snapshot;
}

void PasteRun::set_block_detector(BlockDetector detector) {
  std::lock_guard lock(hooks_mutex_);
  block_detector_ = std::move(detector);
}

void PasteRun::set_announcer(RefusedPasteAnnouncer announcer) {
  std::lock_guard lock(hooks_mutex_);
  announcer_ = std::move(announcer);
}

void PasteRun::set_notices(paste_notice::PasteNotices* notices) {
  std::lock_guard lock(hooks_mutex_);
  notices_ = notices;
}

RetryPasteOutcome PasteRun::retry_refused_paste(paste_notice::PasteNotices& notices, std::uint64_t retry_id) {
  std::unique_lock coordinator(coordinator_);
  auto card = notices.take(retry_id);
  if (!card || !card->held_text) {
    logger()->info("Paste now: nothing to retry (expired or already used)");
    return RetryPasteOutcome::Unavailable;
  }
  const std::string& text = *card->held_text;
  auto front_read = runtime_.spawn_blocking([this] { return desktop_.workspace.frontmost_application(); });
  auto front_task = front_read.wait_until(clock_, core::Clock::time_point::max());
  std::optional<platform::RunningApplication> front = front_task ? *front_task : std::nullopt;
  if (!front || front->pid <= 0) {
    logger()->info("Paste now: no app in front");
    return RetryPasteOutcome::Unavailable;
  }
  auto own = desktop_.workspace.current_application().pid;
  if (paste_notice::target_is_self(front->bundle_id, front->pid, own)) {
    logger()->info("Paste now: Tivro is in front; not pasted");
    return RetryPasteOutcome::Unavailable;
  }
  if (focus_window_text_box(runtime_, desktop_.accessibility, desktop_.workspace, front->pid,
                            front->bundle_id) == TextBoxTargeting::TargetLost) {
    logger()->info("Paste now: the app in front changed; not pasted");
    return RetryPasteOutcome::Unavailable;
  }
  PasteSessionContext target{.bundle_id = front->bundle_id, .pid = front->pid};
  auto decision = block_check()(target);
  if (!decision) {
    logger()->info("Paste now: field could not be checked error={}", decision.error().message);
    return RetryPasteOutcome::Unavailable;
  }
  if (decision->blocked) {
    logger()->info("Paste now: refused reason={}", block_reason_name(decision->blocked->reason));
    return RetryPasteOutcome::Refused;
  }
  auto pid = front->pid;
  auto focus_read =
      runtime_.spawn_blocking([this, pid] { return text_focus::read_focus(desktop_.accessibility, pid); });
  auto focus = focus_read.wait_until(clock_, core::Clock::time_point::max());
  if (text_focus::focus_is_clearly_not_text(front->bundle_id, focus ? *focus : text_focus::FocusRead{})) {
    logger()->info("Paste now: focus is not a text field; not pasted bundle={}", hashed(front->bundle_id));
    return RetryPasteOutcome::Unavailable;
  }
  std::optional<std::uint64_t> restore_id;
  auto held = access_.read_from_clipboard();
  if (!held || *held != text) {
    auto written = dictation_.write_dictation_to_clipboard(text, std::nullopt, nullptr);
    if (!written) {
      logger()->warn("Paste now: could not copy the text again error={}", written.error().message);
      return RetryPasteOutcome::Unavailable;
    }
    restore_id = written->restore_id;
  }
  auto sent =
      autopaste_.send_guarded_paste_keystroke([this, pid] { return activation_.frontmost_pid() == pid; });
  const auto bundle = hashed(front->bundle_id);
  const auto app = hashed(front->name);
  if (sent && *sent) {
    logger()->info("Paste now: pasted once bundle={}", bundle);
    // The restore is registered already, so scheduling it cannot fail.
    if (restore_id)
      static_cast<void>(dictation_.schedule_guarded_clipboard_restore({.dictation_text = text,
                                                                       .delay_ms = 1200,
                                                                       .target_pid = pid,
                                                                       .bundle = front->bundle_id,
                                                                       .app = front->name,
                                                                       .already_registered = true,
                                                                       .restore_id = *restore_id}));
    return RetryPasteOutcome::Pasted;
  }
  // Nothing was pasted: the user's newer clipboard comes straight back.
  if (restore_id)
    (void)dictation_.run_guarded_clipboard_restore_attempt(*restore_id, 1, false, std::nullopt,
                                                           front->bundle_id, front->name);
  if (!sent) {
    logger()->warn("Paste now: Cmd+V could not be sent error={}", sent.error().message);
  } else {
    logger()->info("Paste now: the app in front changed; not pasted");
  }
  (void)app;
  return RetryPasteOutcome::Unavailable;
}

void PasteRun::set_protected_apps(std::vector<std::string> bundle_ids) {
  std::lock_guard lock(protected_mutex_);
  protected_apps_ = std::move(bundle_ids);
}

std::expected<focus_inspector::BlockDecision, PasteError> PasteRun::detect_block(
    const PasteSessionContext& target) {
  if (target.bundle_id) {
    std::lock_guard lock(protected_mutex_);
    if (std::find(protected_apps_.begin(), protected_apps_.end(), *target.bundle_id) != protected_apps_.end())
      return focus_inspector::BlockDecision{
          BlockContext{target.app_name, target.bundle_id, BlockReason::BlockedApp}};
  }
  if (!target.pid) return focus_inspector::BlockDecision{};
  auto app = desktop_.accessibility.create_application(*target.pid);
  if (!app) return core::fail(PasteErrorKind::Accessibility, "AXUIElementCreateApplication returned null");
  platform::AxValue focused;
  auto status = desktop_.accessibility.copy_attribute(*app, "AXFocusedUIElement", focused);
  if (status == platform::AxError::NoValue) return focus_inspector::BlockDecision{};
  if (status != platform::AxError::Success)
    return core::fail(PasteErrorKind::Accessibility,
                      "AXUIElementCopyAttributeValue(AXFocusedUIElement) failed with status " +
                          std::to_string(platform::ax_status(status)));
  if (activation_.focused_is_secure_text_field(*target.pid))
    return focus_inspector::BlockDecision{
        BlockContext{target.app_name, target.bundle_id, BlockReason::SecureField}};
  return focus_inspector::BlockDecision{};
}

core::Task<std::expected<PasteResult, PasteError>> PasteRun::spawn_paste_text(PasteRequest request) {
  return runtime_.spawn([this, request = std::move(request)] { return paste_text(request); }, "paste_text");
}

void PasteRun::announce(const Run& run, const BlockContext& block) {
  AutoPasteBlockedPayload payload;
  payload.app_name = block.app_name;
  payload.bundle_id = block.bundle_id;
  payload.reason = block.reason;
  payload.timestamp = static_cast<std::int64_t>(session::wall_clock_ms(clock_));
  payload.attempt = run.paste_id;
  auto current = access_.read_clipboard_state();
  if (current && current->text != run.text) payload.text_copied = false;
  RefusedPasteAnnouncer announcer;
  paste_notice::PasteNotices* notices = nullptr;
  {
    std::lock_guard lock(hooks_mutex_);
    announcer = announcer_;
    notices = notices_;
  }
  if (announcer) announcer(payload);
  if (notices) notices->announce(run.paste_id, block, run.text, run.target.pid);
}

std::optional<std::int32_t> PasteRun::resolve_target(Run& run) {
  // The recorded target when it still runs and is not this program; else the frontmost application.
  auto running = [&](std::int32_t pid) {
    for (const auto& app : desktop_.workspace.running_applications())
      if (app.pid == pid) return std::optional(app);
    return std::optional<platform::RunningApplication>{};
  };
  if (run.target.pid) {
    if (auto app = running(*run.target.pid); app && !focus_inspector::is_app_bundle_id(app->bundle_id))
      return app->pid;
  }
  auto front = desktop_.workspace.frontmost_application();
  if (front && !focus_inspector::is_app_bundle_id(front->bundle_id)) {
    run.target.pid = front->pid;
    run.target.bundle_id = front->bundle_id;
    run.target.app_name = front->name;
    return front->pid;
  }
  return std::nullopt;
}

std::expected<PasteResult, PasteError> PasteRun::paste_text(const PasteRequest& request) {
  std::unique_lock coordinator(coordinator_);
  Run run;
  run.request = request;
  run.paste_id = request.paste_id ? *request.paste_id : next_paste_id();
  run.start = clock_.now();
  logger()->info("🔬 paste_text: enter (text_len={})", request.text.size());

  run.target = capture_session_context(state_);
  run.recording_duration_ms = state_.latest_recording_duration_ms.load();
  auto settings = state_.settings.get();
  run.text = process_newlines(request.text, settings.newline_handling);
  if (request.mention_keys && !request.mention_keys->empty() && run.target.bundle_id &&
      core::shaping::router::destination_for_bundle(*run.target.bundle_id) !=
          core::shaping::router::Destination::Chat) {
    const core::shaping::chat_mentions::MentionKeys keys(request.mention_keys->begin(),
                                                         request.mention_keys->end());
    run.text = core::shaping::chat_mentions::strip_chat_mentions_with_keys(run.text, keys);
  }
  if (request.rich) {
    auto handled = with_newline_handling(*request.rich, settings.newline_handling);
    if (handled && plain_text(*handled) == run.text) run.rich = std::move(handled);
  }
  run.intent = settings.auto_paste_enabled && !settings.clipboard_only_mode;
  if (run.intent && consumption_->fast_restore_eligible(run.target.bundle_id))
    run.read_signal = consumption_->new_read_signal();

  auto written = dictation_.write_dictation_to_clipboard(run.text, run.rich, run.read_signal);
  if (!written) return std::unexpected(written.error());
  run.snapshot = written->snapshot;
  run.after_write = written->after_write;
  run.restore_id = written->restore_id;
  if (!access_.dictation_is_promised(run.after_write.change_count)) run.read_signal.reset();

  resolve_language_and_script(state_, run.target, run.text, request.language, request.script_hint);
  run.keystrokes_before = 0;

  // The insertion observation of the target in front: it counts the paste keystrokes and watches the
  // field, so an unverified paste can still be proven and the user's clipboard come back early.
  if (run.intent && run.target.pid) prepare_observation(run, *run.target.pid);

  prepare_target(run);
  if (run.intent && run.method == PasteMethod::ClipboardOnly) resolve_paste_target(run);
  if (run.intent && run.method == PasteMethod::ClipboardOnly) {
    dispatch_cascade(run);
  } else if (run.preflight) {
    run.preflight->request_stop();
    run.preflight.reset();
  }

  PasteResult result;
  complete(run, result);
  return result;
}

void PasteRun::prepare_observation(Run& run, std::int32_t pid) {
  if (!run.snapshot || activation_.frontmost_pid() != pid) return;
  run.observation = macos_paste_observation::Observation::prepare(pid, run.text);
  if (!run.observation) return;
  auto baseline = read_target_field(pid);
  run.observation->set_baseline(baseline ? std::optional(baseline->value) : std::nullopt);
}

void PasteRun::start_preflight(Run& run) {
  run.preflight = spawn_block_detection_preflight_task(
      runtime_, block_check(), [this](const PasteSessionContext& t) { manual_accessibility(t); }, run.target);
  run.preflight_for = run.target;
}

void PasteRun::drop_preflight_unless_for_target(Run& run) {
  if (!run.preflight) return;
  if (run.preflight_for.pid == run.target.pid && run.preflight_for.bundle_id == run.target.bundle_id) return;
  // The preflight looked at another application; the block check must look at the one receiving the
  // text, so it runs again directly when it is needed.
  run.preflight->request_stop();
  run.preflight.reset();
}

void PasteRun::start_capture(Run& run, const std::optional<std::string>& bundle_id,
                             const std::optional<std::string>& app_name) {
  run.focused_before.task = spawn_focused_before_capture(
      runtime_,
      [this] {
        return edit_monitor::read_focused_control_snapshot(desktop_.accessibility, desktop_.workspace);
      },
      bundle_id, app_name);
  run.focused_before.started_for_bundle = bundle_id;
}

bool PasteRun::adopt_detected_target(Run& run, const focus_inspector::AppInfo& info) {
  // This program in front (its own window) is never the target: keep the recorded one.
  if (focus_inspector::is_app_bundle_id(info.bundle_id) ||
      info.process_id == desktop_.workspace.current_application().pid)
    return false;
  run.target.app_name = info.name;
  run.target.bundle_id = info.bundle_id;
  run.target.pid = info.process_id;
  run.target.detected_at = info.detected_at;
  drop_preflight_unless_for_target(run);
  if (run.observation && run.observation->pid() != info.process_id) run.observation.reset();
  return true;
}

void PasteRun::prepare_target(Run& run) {
  auto& target = run.target;
  const bool auto_tag = state_.auto_tag_contacts_enabled.load();
  const bool slack_auto_tag = state_.slack_auto_tag_enabled.load();
  const bool workspace = state_.workspace_indexing_enabled.load();
  const auto duration = run.recording_duration_ms;
  bool slack_typing = false;
  bool supports = false;
  // Slack takes typed mentions through its own pattern, so its switches count as support too.
  auto recompute = [&] {
    slack_typing = auto_tag && slack_auto_tag &&
                   unicode_lower(target.bundle_id.value_or("")).find("slack") != std::string::npos;
    supports = bundle_supports_at_tab(target.bundle_id, target.app_name) || slack_typing;
  };
  recompute();
  bool refresh_attempted = false;
  bool refresh_succeeded = false;
  auto bundle = [&] { return hashed(target.bundle_id); };
  auto app = [&] { return hashed(target.app_name); };

  if (run.intent) start_preflight(run);
  logger()->info(
      "Typing automation: initial support check bundle={} app={} supports_at_flow={} workspace_enabled={} "
      "auto_tag_contacts_enabled={} slack_auto_tag_enabled={} slack_typing_allowed={}",
      bundle(), app(), supports, workspace, auto_tag, slack_auto_tag, slack_typing);

  // A target detected long before the end of a long recording may no longer be in front.
  if (!is_context_fresh(target, true, duration, clock_) && auto_tag &&
      (slack_typing || (workspace && supports))) {
    refresh_attempted = true;
    auto t0 = clock_.now();
    auto info = inspector_.get_frontmost_app_with_suggestion();
    if (info && adopt_detected_target(run, *info)) {
      refresh_succeeded = true;
      recompute();
      logger()->info(
          "Typing automation: refreshed stale recognized target app={} bundle={} refreshed=true "
          "supports_at_flow={} slack_typing_allowed={} elapsed_ms={}",
          app(), bundle(), supports, slack_typing, ms_since(clock_, t0));
    } else {
      supports = false;
      slack_typing = false;
      logger()->info(
          "Typing automation: stale target refresh failed; using legacy paste resolution app={} bundle={} "
          "error={} elapsed_ms={}",
          app(), bundle(), info ? std::string("this program is in front") : info.error().message,
          ms_since(clock_, t0));
    }
  }

  if (!auto_tag) {
    supports = false;
    logger()->info("bundle={} app={} AUTO_TAG_DISABLED_TYPING_MSG=\"{}\"", bundle(), app(),
                   kAutoTagDisabledTypingMsg);
  }
  if (!workspace && !slack_typing) {
    supports = false;
    logger()->info(
        "Typing automation disabled: workspace indexing toggle off (clipboard/legacy paste still enabled) "
        "bundle={} app={}",
        bundle(), app());
    logger()->info("bundle={} app={} WORKSPACE_DISABLED_TYPING_MSG=\"{}\"", bundle(), app(),
                   kWorkspaceDisabledTypingMsg);
  }

  auto may_look_further = [&] { return !supports && workspace && auto_tag && !slack_typing; };
  if (may_look_further() && !refresh_attempted) {
    if (is_context_fresh(target, true, duration, clock_) && target.app_name && target.bundle_id) {
      logger()->info(
          "Typing automation: using session app context; refresh skipped (fresh) app={} bundle={} "
          "duration_ms={}",
          app(), bundle(), duration);
    } else {
      refresh_attempted = true;
      auto t0 = clock_.now();
      auto info = inspector_.get_frontmost_app_with_suggestion_fresh();
      if (info && adopt_detected_target(run, *info)) {
        refresh_succeeded = true;
        recompute();
        logger()->info(
            "Typing automation: refreshed app detection app={} bundle={} refreshed=true supports_at_flow={} "
            "slack_typing_allowed={} elapsed_ms={}",
            app(), bundle(), supports, slack_typing, ms_since(clock_, t0));
      }
    }
  }
  if (may_look_further() && (!refresh_attempted || refresh_succeeded)) {
    // Editors built on a browser shell name themselves only in their window titles.
    if (auto title = inspector_.read_focused_window_title()) {
      auto lower = unicode_lower(*title);
      for (std::string_view hint : {"windsurf", "codeium", "antigravity", "anti-gravity", "cursor"}) {
        if (lower.find(hint) == std::string::npos) continue;
        supports = true;
        logger()->info(
            "Typing automation: enabled based on window title hint window_title_hash={} "
            "window_title_len={}",
            utils::sanitization::hash_identifier(*title), title->size());
        break;
      }
    }
  }
  if (may_look_further() && (!refresh_attempted || refresh_succeeded) &&
      unicode_lower(target.bundle_id.value_or("")).starts_with("com.todesktop")) {
    supports = true;
    logger()->info("Typing automation: forcing enable for ToDesktop Cursor/Windsurf shell bundle={} app={}",
                   bundle(), app());
  }

  const bool open = circuits_.is_open(target.pid);
  if (open) {
    run.intent = false;
    if (run.preflight) {
      run.preflight->request_stop();
      run.preflight.reset();
    }
    logger()->warn(
        "AutoPaste skipped while the target app recovers from an unresponsive paste bundle={} app={} "
        "target_pid={} cooldown_ms={}",
        bundle(), app(), target.pid.value_or(0), kCircuitCooldownMs);
  }
  bool typing_allowed = !open && workspace && supports && auto_tag;
  const bool fresh_for_typing = refresh_succeeded || is_context_fresh(target, true, duration, clock_);

  if (run.intent || typing_allowed) {
    auto own = desktop_.workspace.current_application().pid;
    if (!paste_notice::target_is_self(target.bundle_id, target.pid, own)) {
      auto targeting = focus_window_text_box(runtime_, desktop_.accessibility, desktop_.workspace, target.pid,
                                             target.bundle_id);
      if (targeting != TextBoxTargeting::NotAttempted && run.preflight) {
        // The preflight read the focus before the search moved it: the block check looks again.
        run.preflight->request_stop();
        run.preflight.reset();
      }
      if (targeting == TextBoxTargeting::TargetLost) {
        logger()->info("Paste target: the user switched apps during the search; text left copied bundle={}",
                       bundle());
        run.intent = false;
        typing_allowed = false;
      }
    }
  }

  if (should_start_focused_before_capture(run.intent, typing_allowed && fresh_for_typing, target.bundle_id))
    start_capture(run, target.bundle_id, target.app_name);

  if (!typing_allowed && workspace && auto_tag)
    logger()->debug("Typing automation skipped: bundle/app not in @file allowlist bundle={} app={}", bundle(),
                    app());
  if (typing_allowed) type_with_tags(run, slack_typing);
}

void PasteRun::resolve_paste_target(Run& run) {
  auto resolution =
      resolve_autopaste_target_resolution(state_.source_application.get(), state_.fallback_app_context.get(),
                                          run.target, session::wall_clock_ms(clock_));
  if (!resolution.target_is_self && resolution.target_pid) {
    run.target.pid = resolution.target_pid;
    if (resolution.target_bundle_id) run.target.bundle_id = resolution.target_bundle_id;
    if (resolution.target_app_name) run.target.app_name = resolution.target_app_name;
  }
  logger()->info(
      "AutoPaste target resolution source_pid={} source_bundle={} fallback_pid={} fallback_bundle={} "
      "fallback_app={} context_pid={} context_bundle={} target_pid={} target_bundle={} target_app={} "
      "used_fallback={} blocked_self_target={}",
      resolution.source_pid.value_or(0), hashed(resolution.source_bundle_id),
      resolution.fallback_pid.value_or(0), hashed(resolution.fallback_bundle_id),
      hashed(resolution.fallback_app_name), run.target.pid.value_or(0), hashed(run.target.bundle_id),
      resolution.target_pid.value_or(0), hashed(resolution.target_bundle_id),
      hashed(resolution.target_app_name), resolution.target_from_fallback, resolution.target_is_self);

  // The resolved application must still run; else the one in front, never this program.
  auto pid = resolution.target_is_self && !resolution.target_pid ? std::nullopt : resolve_target(run);
  const auto bundle = hashed(run.target.bundle_id);
  const auto app = hashed(run.target.app_name);
  if (!pid) {
    // Without a known target a keystroke or an insertion would go to whatever has the focus,
    // unchecked for secure fields; the text stays on the clipboard for a manual paste.
    if (resolution.target_is_self)
      logger()->warn(
          "AutoPaste disabled: no non-self target app resolved; keeping transcript in clipboard "
          "source_bundle={} context_bundle={}",
          hashed(resolution.source_bundle_id), bundle);
    else
      logger()->warn("AutoPaste: no paste target could be resolved; leaving text in clipboard");
    run.intent = false;
  } else if (circuits_.is_open(pid)) {
    logger()->warn(
        "AutoPaste skipped while the resolved target app recovers from an unresponsive paste bundle={} "
        "app={} "
        "target_pid={} cooldown_ms={}",
        bundle, app, *pid, kCircuitCooldownMs);
    run.intent = false;
    pid.reset();
  }
  drop_preflight_unless_for_target(run);

  // The observation follows the resolved target only.
  if (run.observation && !(pid && run.observation->pid() == *pid)) run.observation.reset();
  if (pid && !run.observation) prepare_observation(run, *pid);

  // A capture started for another application says nothing about this one.
  auto same_bundle = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && core::ascii_iequals(*a, *b);
  };
  if (run.focused_before.task &&
      !(pid && same_bundle(run.focused_before.started_for_bundle, run.target.bundle_id))) {
    run.focused_before.task->request_stop();
    run.focused_before.task.reset();
    run.focused_before.snapshot.reset();
    run.focused_before.started_for_bundle.reset();
  }
  if (pid && !run.focused_before.task &&
      should_start_focused_before_capture(run.intent, true, run.target.bundle_id))
    start_capture(run, run.target.bundle_id, run.target.app_name);
}

void PasteRun::type_with_tags(Run& run, bool slack_typing) {
  const auto bundle = hashed(run.target.bundle_id);
  const auto app = hashed(run.target.app_name);
  // Typed keys go to whichever application has the keyboard focus: only the known target in front
  // receives them.
  if (!run.target.pid || activation_.frontmost_pid() != run.target.pid) {
    logger()->info("Typing automation skipped: the target is not in front bundle={} app={}", bundle, app);
    return;
  }

  // Typing goes into the focused field as keystrokes, so the same check as for a paste comes first;
  // a check that fails refuses the typing as it refuses the paste.
  auto decision = detect_auto_paste_block_with_preflight(
      run.preflight, clock_, block_check(), [this](const PasteSessionContext& t) { manual_accessibility(t); },
      run.target);
  if (!decision || decision->blocked) {
    BlockContext block =
        decision ? *decision->blocked
                 : BlockContext{run.target.app_name, run.target.bundle_id, BlockReason::ManualRequired};
    logger()->info("Typing automation blocked before typing bundle={} app={} reason={}", bundle, app,
                   block_reason_name(block.reason));
    run.block = block;
    run.block_check_error = !decision;
    run.method = PasteMethod::Blocked;
    run.message = decision ? describe_blocked_context_message(block) : std::string(kBlockCheckFailedMessage);
    announce(run, block);
    return;
  }
  auto timing = timing_for_app(run.target.bundle_id, run.target.app_name);
  bool spacing = bundle_supports_vs_code_spacing(run.target.bundle_id, run.target.app_name);
  logger()->info(
      "Typing automation attempting (supports_at_flow=true) bundle={} app={} pre_name_delay_ms={} "
      "post_name_delay_ms={} post_tab_settle_ms={}",
      bundle, app, timing.pre_name_delay_ms, timing.post_name_delay_ms, timing.post_tab_settle_ms);
  auto t0 = clock_.now();
  const auto keys_before = autopaste_.events_posted();
  auto typed = autopaste_.simulate_type_with_tabs(
      run.text, autopaste::TypeWithTabsOptions{.pre_name_delay_ms = timing.pre_name_delay_ms,
                                               .post_name_delay_ms = timing.post_name_delay_ms,
                                               .post_tab_settle_ms = timing.post_tab_settle_ms,
                                               .pattern = slack_typing ? TagPattern::Slack : TagPattern::File,
                                               .skip_forced_space = spacing || slack_typing,
                                               .return_fallback = !slack_typing,
                                               .retry_tab = slack_typing});
  if (!typed) {
    if (autopaste_.events_posted() != keys_before) {
      // Some of the text is already in the field: a paste of the whole text would repeat it. The text
      // stays on the clipboard for the user to finish by hand.
      logger()->warn(
          "Typing automation failed after part of the text was typed; not pasting it again: {} bundle={}",
          typed.error().message, bundle);
      run.intent = false;
      return;
    }
    logger()->warn("Typing automation failed, falling back to legacy paste: {} bundle={}",
                   typed.error().message, bundle);
    return;
  }
  logger()->info(
      "Typing automation completed bundle={} app={} tags={} tabs_sent={} pre_name_delay_ms={} "
      "post_name_delay_ms={} post_tab_settle_ms={}",
      bundle, app, typed->found, typed->confirmed, timing.pre_name_delay_ms, timing.post_name_delay_ms,
      timing.post_tab_settle_ms);
  if (typed->found == 0) {
    logger()->warn(
        "Typing automation skipped: no @file tags detected in final text bundle={} app={} text_len={} "
        "text_hash={}",
        bundle, app, run.text.size(), utils::sanitization::hash_identifier(run.text));
    return;
  }
  if (typed->confirmed < typed->found)
    logger()->warn("Typing automation sent fewer tabs than tags bundle={} app={} tags={} tabs_sent={}",
                   bundle, app, typed->found, typed->confirmed);
  run.dispatch_ms = saturating_add(run.dispatch_ms, ms_since(clock_, t0));
  run.method = PasteMethod::AutoPaste;
  run.message.reset();
}

void PasteRun::dispatch_cascade(Run& run) {
  const auto bundle = hashed(run.target.bundle_id);
  const auto app = hashed(run.target.app_name);
  auto pid = run.target.pid;

  // 1. Block check, answered by the preflight started with the run. A check that fails is treated
  // like a block: the check guards secure fields, password prompts and the user's protected
  // applications, so without its answer nothing is typed or pasted automatically; the text stays on
  // the clipboard for a manual paste.
  auto decision = detect_auto_paste_block_with_preflight(
      run.preflight, clock_, block_check(), [this](const PasteSessionContext& t) { manual_accessibility(t); },
      run.target);
  if (!decision) {
    logger()->warn("AutoPaste: block detection failed; not pasting automatically error={}",
                   decision.error().message);
    BlockContext block{run.target.app_name, run.target.bundle_id, BlockReason::ManualRequired};
    run.block = block;
    run.block_check_error = true;
    run.method = PasteMethod::Blocked;
    run.message = kBlockCheckFailedMessage;
    announce(run, block);
    return;
  }
  if (decision->blocked) {
    run.block = decision->blocked;
    run.method = PasteMethod::Blocked;
    run.message = describe_blocked_context_message(*decision->blocked);
    announce(run, *decision->blocked);
    return;
  }
  if (run.observation && pid && run.observation->pid() == *pid) run.observation->mark_matched();

  // 2-4. Target, focused-before status, plan.
  auto frontmost = activation_.frontmost_pid();
  bool is_frontmost = target_pid_is_frontmost(pid, frontmost);
  PasteTarget target{run.target.app_name, run.target.bundle_id};
  FocusedBeforeStatus status = focused_snapshot_likely_unavailable(run.target.bundle_id, run.target.app_name)
                                   ? FocusedBeforeStatus::NoCapture
                                   : resolve_focused_before_snapshot(run.focused_before, clock_);
  auto plan = plan_macos_paste_delivery(target, pid.has_value(), is_frontmost, status);
  bool menu_preferred = plan == MacosPasteDelivery::MenuPaste;
  bool landed = false;
  bool fast_first = true;
  auto* before = run.focused_before.snapshot ? &*run.focused_before.snapshot : nullptr;
  SnapshotReader reader = [this] {
    return edit_monitor::read_focused_control_snapshot(desktop_.accessibility, desktop_.workspace);
  };
  auto verify = [&](bool allow_missing_before) {
    auto v = verify_paste_landed_timed(run.text, before, allow_missing_before, reader, clock_);
    run.verification_ms = saturating_add(run.verification_ms, v.elapsed_ms);
    return v;
  };
  auto land = [&](std::optional<bool> verified, std::optional<FocusedControlSnapshot> after) {
    landed = true;
    run.method = PasteMethod::AutoPaste;
    run.message.reset();
    run.verified = verified;
    run.focused_after = std::move(after);
  };

  // 5. Paste menu item.
  if (menu_preferred) {
    logger()->info(
        "AutoPaste: preferring accessibility menu paste for browser/editor shell bundle={} app={} "
        "expected_pid={}",
        bundle, app, pid.value_or(0));
    fast_first = false;
    if (pid) {
      auto t0 = clock_.now();
      auto pressed = utils::accessibility::perform_menu_item_paste(
          desktop_.accessibility, *pid, [this] { consumption_->note_paste_keystroke(); });
      if (pressed && *pressed) {
        run.dispatch_ms = saturating_add(run.dispatch_ms, ms_since(clock_, t0));
        logger()->info(
            "AutoPaste: inserted via accessibility menu paste (unverified) bundle={} app={} expected_pid={}",
            bundle, app, *pid);
        land(std::nullopt, std::nullopt);
      } else {
        logger()->debug(
            "AutoPaste: accessibility menu paste unavailable; trying keyboard fallbacks bundle={} app={}",
            bundle, app);
      }
    }
  }

  // 6. Command-V attempts.
  if (!landed) {
    if (fast_first) fast_first = plan_autopaste_attempts(target, pid, frontmost);
    PasteSequences sequences{
        [this](std::int32_t p) { return autopaste_.send_paste_keystroke_to_pid_fast(p); },
        [this](std::int32_t p) { return autopaste_.send_paste_keystroke_to_pid(p); },
        [this](std::int32_t p) { return autopaste_.send_paste_keystroke_to_pid_hid(p); },
        [this] { return autopaste_.send_paste_keystroke_hid(); }};
    auto t0 = clock_.now();
    auto sent = run_autopaste_with_retries(pid, state_.settings.get(), fast_first, sequences, clock_);
    if (!sent) {
      run.message = sent.error().message;
    } else {
      run.dispatch_ms = saturating_add(run.dispatch_ms, ms_since(clock_, t0));
      logger()->info("AutoPaste: Cmd+V event posted bundle={} app={} expected_pid={}", bundle, app,
                     pid.value_or(0));
      if (plan == MacosPasteDelivery::VerifiedKeystroke) {
        auto v = verify(false);
        if (v.verified != false) {
          land(v.verified, std::move(v.after));
        } else {
          logger()->warn(
              "AutoPaste: Cmd+V did not verify and showed no insertion evidence; trying fallbacks bundle={} "
              "app={} expected_pid={}",
              bundle, app, pid.value_or(0));
        }
      } else {
        logger()->info("AutoPaste: Cmd+V snapshot verification skipped bundle={} app={} expected_pid={}",
                       bundle, app, pid.value_or(0));
        land(std::nullopt, std::nullopt);
      }
    }
  }

  // 7. Global Command-V, only into the known target while it is still in front: the keystroke goes
  // to whatever application has the focus.
  if (!landed && pid && !menu_preferred) {
    if (activation_.frontmost_pid() == pid) {
      logger()->info("AutoPaste: attempting global Cmd+V fallback bundle={} app={} expected_pid={}", bundle,
                     app, *pid);
      auto t0 = clock_.now();
      auto sent = autopaste_.send_paste_keystroke_hid();
      if (!sent) sent = autopaste_.send_paste_keystroke();
      if (sent) {
        run.dispatch_ms = saturating_add(run.dispatch_ms, ms_since(clock_, t0));
        auto v = verify(false);
        if (v.verified == true) {
          logger()->info("AutoPaste: inserted via global Cmd+V (verified) bundle={} app={}", bundle, app);
          land(true, std::move(v.after));
        } else {
          logger()->warn("AutoPaste: global Cmd+V did not verify; trying AX direct insert bundle={} app={}",
                         bundle, app);
        }
      }
    } else {
      logger()->warn(
          "AutoPaste: skipping global Cmd+V fallback because source app is not frontmost bundle={} app={} "
          "expected_pid={}",
          bundle, app, *pid);
    }
  }

  // 8. Accessibility direct insert, only into the known target (checked by process).
  if (!landed) {
    auto t0 = clock_.now();
    auto outcome = accessibility_direct_insert(
        runtime_,
        [this](const std::string& text, std::optional<std::int32_t> p) {
          return edit_monitor::replace_focused_selection(desktop_.accessibility, desktop_.workspace, text, p);
        },
        run.text, pid);
    run.dispatch_ms = saturating_add(run.dispatch_ms, ms_since(clock_, t0));
    if (!outcome) {
      logger()->debug("AX direct insert failed; leaving text in clipboard bundle={} app={} error={}", bundle,
                      app, outcome.error().message);
      // The insertion is not stopped by the time limit and may still apply: one more look at the
      // field keeps the text from being reported as not pasted (and pasted twice by hand) when it did.
      if (outcome.error().kind == PasteErrorKind::TimedOut && pid) {
        auto v = verify(true);
        if (v.verified == true) {
          logger()->info("AutoPaste: late Accessibility direct insert found in the field bundle={} app={}",
                         bundle, app);
          land(true, std::move(v.after));
        }
      }
    } else if (outcome->applied) {
      auto v = verify(true);
      if (v.verified == true) {
        logger()->info("AutoPaste: inserted via Accessibility direct insert (verified) bundle={} app={}",
                       bundle, app);
        land(true, std::move(v.after));
      } else {
        logger()->warn(
            "AutoPaste: AX direct insert applied but did not verify; leaving text in clipboard bundle={} "
            "app={}",
            bundle, app);
      }
    }
  }
}

void PasteRun::complete(Run& run, PasteResult& result) {
  const auto bundle = hashed(run.target.bundle_id);
  const auto app = hashed(run.target.app_name);
  auto* before = run.focused_before.snapshot ? &*run.focused_before.snapshot : nullptr;

  // Keystroke count: a retry that sent a second Command-V may have pasted twice, so such a paste is
  // never restored at once.
  if (run.method == PasteMethod::Blocked && run.focused_before.task) run.focused_before.task->request_stop();
  bool several_keystrokes = run.observation && run.observation->keystrokes() >= 2;

  // Insertion-proof hand-off: an unverified paste whose target is observed may still be proven while
  // the observation watches the field; the proof brings the user's clipboard back before the delayed
  // restore would.
  if (run.method == PasteMethod::AutoPaste && !run.verified && run.observation && run.snapshot &&
      run.restore_id) {
    auto observation = std::move(run.observation);
    auto pid = observation->pid();
    observation->close_to_keystrokes();
    observation->arm(runtime_, [this, pid] { return read_target_field(pid); });
    run.proof = observation;
    run.proof_channel = std::make_shared<core::Channel<ProofMessage>>();
    InsertionProofInputs inputs{run.target.bundle_id, run.target.app_name, clock_.now(),
                                observation,          *run.restore_id,     run.proof_channel};
    auto task = runtime_.spawn(
        [this, inputs = std::move(inputs)](std::stop_token stop) mutable {
          return await_insertion_proof(dictation_, clock_, inputs, std::move(stop));
        },
        "insertion_proof");
    std::lock_guard lock(proofs_mutex_);
    proofs_.push_back(std::move(task));
  }

  // Second verification of an unverified paste.
  if (run.method == PasteMethod::AutoPaste && !run.verified &&
      !paste_snapshot_verification_likely_unavailable(run.target.bundle_id, run.target.app_name)) {
    resolve_focused_before_snapshot(run.focused_before, clock_);
    before = run.focused_before.snapshot ? &*run.focused_before.snapshot : nullptr;
    if (before) {
      SnapshotReader reader = [this] {
        return edit_monitor::read_focused_control_snapshot(desktop_.accessibility, desktop_.workspace);
      };
      auto v = verify_paste_landed_timed(run.text, before, false, reader, clock_);
      run.verification_ms = saturating_add(run.verification_ms, v.elapsed_ms);
      if (v.after) run.focused_after = std::move(v.after);
      if (v.verified == true || (v.verified == false && run.proof &&
                                 macos_paste_observation::Proof::reject_unless_proven(*run.proof))) {
        run.verified = true;
        run.message.reset();
      } else if (v.verified == false) {
        logger()->warn(
            "AutoPaste reported success, but verification found no insertion evidence; falling back to "
            "clipboard-only bundle={} app={}",
            bundle, app);
        run.verified = false;
        run.method = PasteMethod::ClipboardOnly;
        if (!run.message) run.message = kCopiedMessage;
      }
    } else {
      logger()->info("AutoPaste verification skipped (no focused control snapshot) bundle={} app={}", bundle,
                     app);
    }
  }

  // Text-field check: an unverified paste whose focus is plainly not a text input did not land.
  bool outside_text_field = false;
  if (run.method == PasteMethod::AutoPaste && !run.verified && !run.block && run.target.pid &&
      *run.target.pid >= 1 &&
      !(run.target.bundle_id && focus_inspector::is_app_bundle_id(*run.target.bundle_id))) {
    auto t0 = clock_.now();
    auto pid = *run.target.pid;
    auto read = runtime_.spawn_blocking(
        [this, pid] { return text_focus::read_focus(desktop_.accessibility, pid); }, "read_focus");
    auto focus = read.wait_for(clock_, 600ms);
    text_focus::FocusRead seen = focus ? *focus : text_focus::FocusRead{};
    outside_text_field = text_focus::focus_is_clearly_not_text(run.target.bundle_id, seen);
    logger()->info(
        "AutoPaste unverified: checked focus for a text field bundle={} focus={} show_card={} elapsed_ms={}",
        bundle, text_focus::describe(seen), outside_text_field, ms_since(clock_, t0));
  }

  // Restore decision. The write registered the user's clipboard as the pending restore; a paste that
  // leaves the dictation for a manual paste withdraws it.
  std::optional<std::string> before_value = before ? std::optional(before->value) : std::nullopt;
  std::optional<std::string> after_value =
      run.focused_after ? std::optional(run.focused_after->value) : std::nullopt;
  bool unproven = paste_failure_is_unproven(run.verified, before_value, after_value);
  bool reject = true;
  if (run.method == PasteMethod::AutoPaste && run.verified != false)
    reject = !run.verified && (unproven || outside_text_field);
  bool proven = false;
  if (run.proof)
    proven = reject ? macos_paste_observation::Proof::reject_unless_proven(*run.proof)
                    : macos_paste_observation::Proof::confirm_if_proven(*run.proof);
  if (proven) {
    run.method = PasteMethod::AutoPaste;
    run.verified = true;
    run.message.reset();
    outside_text_field = false;
  }
  bool never_changed = !proven && unproven;
  bool keep_for_manual_paste = true;
  if (run.method == PasteMethod::AutoPaste && run.snapshot && run.restore_id) {
    if (run.verified == true && !several_keystrokes) {
      auto outcome = dictation_.run_guarded_clipboard_restore_attempt(*run.restore_id, 1, false, std::nullopt,
                                                                      run.target.bundle_id.value_or(""),
                                                                      run.target.app_name.value_or(""));
      // The restore is registered already, so scheduling it cannot fail.
      if (outcome == RestoreAttemptOutcome::Retry)
        static_cast<void>(
            dictation_.schedule_guarded_clipboard_restore({.dictation_text = run.text,
                                                           .delay_ms = 250,
                                                           .bundle = run.target.bundle_id.value_or(""),
                                                           .app = run.target.app_name.value_or(""),
                                                           .already_registered = true,
                                                           .restore_id = *run.restore_id}));
      keep_for_manual_paste = false;
    } else if (run.verified == false) {
      logger()->info("Clipboard restore skipped because auto-paste verification failed bundle={} app={}",
                     bundle, app);
    } else if (outside_text_field) {
      logger()->info(
          "Clipboard restore skipped because focus is not a text field; transcript retained for manual paste "
          "bundle={} app={}",
          bundle, app);
    } else if (never_changed) {
      logger()->info(
          "Clipboard restore skipped because the focused value never changed; transcript retained for "
          "manual paste bundle={} app={}",
          bundle, app);
    } else {
      auto delay = std::clamp<std::uint64_t>(run.recording_duration_ms / 2, 1200, 6000);
      auto signal = paste_consumption::bundle_allowlisted(run.target.bundle_id) ? run.read_signal : nullptr;
      auto scheduled =
          dictation_.schedule_guarded_clipboard_restore({.dictation_text = run.text,
                                                         .delay_ms = delay,
                                                         .read_signal = signal,
                                                         .target_pid = run.target.pid,
                                                         .bundle = run.target.bundle_id.value_or(""),
                                                         .app = run.target.app_name.value_or(""),
                                                         .already_registered = true,
                                                         .restore_id = *run.restore_id});
      if (scheduled)
        logger()->info(
            "Scheduled delayed clipboard restore for unverified auto-paste bundle={} app={} "
            "restore_delay_ms={} restore_id={}",
            bundle, app, delay, *scheduled);
      keep_for_manual_paste = false;
    }
  }
  // A rejected paste withdraws the pending restore, so neither a scheduled restore nor the proof task
  // takes the dictation off the clipboard.
  if (keep_for_manual_paste && run.restore_id) dictation_.withdraw_pending_restore(*run.restore_id);

  // Paste card for a paste that landed outside a text field.
  if (outside_text_field) {
    logger()->info("AutoPaste landed outside a text field; showing the paste card bundle={} app={}", bundle,
                   app);
    announce(run, BlockContext{run.target.app_name, run.target.bundle_id, BlockReason::UnsafeTarget});
  }

  if (run.block) merge_block_context(run.target, *run.block);

  // Paste session.
  std::optional<BaselineCapture> baseline;
  if (run.method == PasteMethod::AutoPaste && before && run.focused_after &&
      !claude_desktop_snapshot_verification_unavailable(run.target.bundle_id))
    baseline = compute_baseline_capture(before->value, run.focused_after->value, run.text);
  session::NewPasteSession new_session{baseline ? baseline->baseline_text : run.text,
                                       run.target.app_name,
                                       run.target.bundle_id,
                                       run.target.language,
                                       run.target.script_hint,
                                       std::nullopt,
                                       run.target.pid,
                                       run.method};
  run.session_id = record_paste_session(state_, std::move(new_session));
  if (run.session_id && run.method != PasteMethod::Blocked && before) {
    std::lock_guard lock(state_.sessions_mutex);
    state_.sessions_store.set_pre_paste(
        *run.session_id, session::PrePasteSnapshot{before->element_id, before->value, run.text,
                                                   before->selection_start, before->selection_length});
  }

  // A capture nobody collected is no longer needed.
  if (run.focused_before.task) run.focused_before.task->request_stop();

  auto total = ms_since(clock_, run.start);
  if (total <= 3000)
    logger()->info("🔬 paste_text return: total_elapsed_ms={} method={}", total,
                   paste_method_name(run.method));
  else
    logger()->warn("🔬 paste_text SLOW return: total_elapsed_ms={} method={}", total,
                   paste_method_name(run.method));

  if (run.proof_channel) {
    (void)run.proof_channel->send(ProofMessage{
        run.session_id,
        paste_verification_mode_label(run.method, run.verified, run.target.bundle_id, run.target.app_name)});
    run.proof_channel->close();
  }

  result.success = true;
  result.method = run.method;
  result.message = run.message;
  result.session_id = run.session_id;
  result.app_name = run.target.app_name;
  result.bundle_id = run.target.bundle_id;
  result.language = run.target.language;
  result.script_hint = run.target.script_hint;
  result.verified = run.verified;
  result.dispatch_ms = run.dispatch_ms;
  result.verification_ms = run.verification_ms;
  result.target_is_self = run.target.bundle_id && focus_inspector::is_app_bundle_id(*run.target.bundle_id);
  result.target_known = run.target.pid.has_value() && *run.target.pid > 0;
}

}  // namespace tivro::pasteboard
