#include "app/commands/recording/hotkeys/stop_paste.h"

#include "app/base/hotkey_guards.h"
#include "core/log.h"

namespace tivro::commands::recording::hotkeys {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::hotkeys");

std::string debug_bool(const std::optional<bool>& v) {
  if (!v) return "None";
  return *v ? "Some(true)" : "Some(false)";
}

std::uint64_t ms_between(core::Clock::time_point from, core::Clock::time_point to) {
  return to > from ? elapsed_ms(to - from) : 0;
}

enum class Waited { Done, TimedOut, Failed };

// Waits for a task within `limit`; a task left behind is asked to stop and abandoned.
template <class T>
Waited wait_within(core::Task<std::expected<T, RecordingError>>& task, core::Clock& clock,
                   std::chrono::milliseconds limit, std::expected<T, RecordingError>& out) {
  auto r = task.wait_for(clock, limit);
  if (r) {
    out = std::move(*r);
    return out ? Waited::Done : Waited::Failed;
  }
  if (r.error().kind == core::TaskError::Kind::TimedOut) {
    task.request_stop();
    return Waited::TimedOut;
  }
  out = core::fail(RecordingErrorKind::Internal, std::move(r.error().message));
  return Waited::Failed;
}

StopPasteRequest request_from(const StopOutcome& o) {
  StopPasteRequest req;
  req.text = o.final_text;
  req.language = o.language;
  req.script_hint = o.script_hint;
  req.rich_text = o.rich_text;
  req.low_confidence_hints = o.low_confidence_hints;
  req.mention_keys = o.mention_keys;
  return req;
}

pasteboard::PasteResult fallback(const StopDeliveryContext& ctx, const StopOutcome& o, std::string_view phase,
                                 std::string_view outcome, const std::string& detail) {
  return copy_transcript_to_clipboard_only(*ctx.tail, o.final_text, o.rich_text, o.language, o.script_hint,
                                           phase, outcome, detail);
}

void with_result(StopBreakdown& b, const pasteboard::PasteResult& r) {
  b.paste_method = r.method;
  b.paste_success = r.success;
}

}  // namespace

void refresh_focus_after_external_autopaste(const StopDeliveryContext& ctx,
                                            const pasteboard::PasteResult& result) {
  const auto verified = debug_bool(result.verified);
  if (should_refresh_focus_after_external_autopaste(*ctx.focus, result)) {
    logger()->info("Post-paste key focus refresh requested verified={}", verified);
    auto restore = ctx.services->restore_focus_to_source_app();
    auto restored = restore.wait();
    if (!restored || !*restored) {
      logger()->warn("Post-paste focus refresh failed: {}",
                     restored ? restored->error().message : restored.error().message);
      return;
    }
    settle_focus_after_restore(*ctx.focus, *ctx.clock);
    ctx.clock->sleep_for(kPostPasteRefreshPause);
    logger()->info("Post-paste key focus refresh complete verified={}", verified);
  } else if (result.success && result.method == pasteboard::PasteMethod::AutoPaste) {
    logger()->info("Skipping post-paste focus refresh without strong focused-control evidence verified={}",
                   verified);
  }
}

DeliveryResult deliver_to_external_target(const StopDeliveryContext& ctx, StopOutcome& o) {
  auto& clock = *ctx.clock;
  auto& services = *ctx.services;
  DeliveryResult out;
  auto breakdown = [&](std::string label, StopBreakdown b, core::Clock::time_point end) {
    b.stop_to_paste_ms = ms_between(ctx.stop_start, end);
    emit_stop_breakdown(*ctx.timings, label, b);
    out.breakdown_label = std::move(label);
  };

  const auto focus_start = clock.now();
  note_stop_stage_timings(*ctx.timings, {{"targetResolveMs", ms_between(ctx.stop_return, focus_start)}});

  auto restore = services.restore_focus_to_source_app();
  std::expected<void, RecordingError> restored;
  const auto waited = wait_within(restore, clock, kFocusRestoreLimit, restored);
  const auto focus_restore_ms = ms_between(focus_start, clock.now());
  if (waited != Waited::Done) {
    const bool timed_out = waited == Waited::TimedOut;
    std::string detail;
    if (timed_out) {
      detail = "Focus restore timed out after 1500ms";
    } else {
      logger()->warn("Focus restore failed: {}", restored.error().message);
      detail = "Focus restore failed: " + restored.error().message;
    }
    auto r = fallback(ctx, o, "focus_restore", timed_out ? "timeout" : "error", detail);
    StopBreakdown b;
    with_result(b, r);
    b.paste_skipped = false;
    b.paste_error = detail;
    b.focus_restore_outcome = timed_out ? "timeout" : "error";
    b.focus_restore_ms = focus_restore_ms;
    breakdown(timed_out ? "⏱️ PTT stop→paste breakdown (focus restore timed out)"
                        : "⏱️ PTT stop→paste breakdown (focus restore failed)",
              b, clock.now());
    out.paste = std::move(r);
    return out;
  }
  logger()->info(ctx.source_already_frontmost ? "Focus handling completed for already-frontmost source app"
                                              : "Focus restored to source app; preparing to auto-paste");

  const auto settle_start = clock.now();
  settle_focus_after_restore(*ctx.focus, clock);
  const auto focus_settle_ms = ms_between(settle_start, clock.now());

  const auto prep_start = clock.now();
  services.release_modifier_keys();
  clock.sleep_for(ctx.source_already_frontmost ? kPrePastePauseFrontmost : kPrePastePause);
  const auto prep_end = clock.now();
  const auto paste_prep_ms = ms_between(prep_start, prep_end);

  if (ctx.diagnostics) {
    services.log_focus_snapshot("toggle-stop-before-paste", ctx.prefer_internal_target, false);
  }

  StopBreakdown restored_b;
  restored_b.focus_restore_outcome = "restored";
  restored_b.focus_restore_ms = focus_restore_ms;
  restored_b.focus_settle_ms = focus_settle_ms;
  restored_b.paste_prep_ms = paste_prep_ms;

  if (ctx.assistant_panel_visible) {
    logger()->info("Assistant panel is visible; skipping auto-paste because panel uses manual paste");
    auto b = restored_b;
    b.paste_skipped = true;
    breakdown("⏱️ PTT stop→paste breakdown (paste skipped)", b, clock.now());
    out.paste_skipped = true;
    return out;
  }

  auto request = request_from(o);
  request.paste_sequence = services.next_paste_sequence();
  auto shared_flag = std::make_shared<std::atomic<bool>>(false);  // kept until delivery ends
  request.shared_flag = shared_flag;
  const auto paste_start = clock.now();
  note_stop_stage_timings(*ctx.timings, {{"prePasteMs", ms_between(prep_end, paste_start)}});

  auto paste = services.paste_transcript(std::move(request));
  std::expected<pasteboard::PasteResult, RecordingError> pasted;
  const auto paste_waited = wait_within(paste, clock, kStopPasteLimit, pasted);
  if (paste_waited != Waited::Done) {
    const bool timed_out = paste_waited == Waited::TimedOut;
    std::string detail;
    if (timed_out) {
      detail = "Auto-paste timed out after 3000ms";
    } else {
      logger()->warn("Paste pipeline failed, text is in clipboard anyway: {}", pasted.error().message);
      focus_main_window_for_internal_target(*ctx.focus, clock);
      detail = "Auto-paste failed: " + pasted.error().message;
    }
    auto r = fallback(ctx, o, "paste_transcript", timed_out ? "timeout" : "error", detail);
    const auto end = clock.now();
    auto b = restored_b;
    with_result(b, r);
    b.paste_skipped = false;
    b.paste_error = detail;
    b.paste_ms = ms_between(paste_start, end);
    breakdown(timed_out ? "⏱️ PTT stop→paste breakdown (paste timed out)"
                        : "⏱️ PTT stop→paste breakdown (paste failed)",
              b, end);
    out.paste = std::move(r);
    return out;
  }

  auto r = std::move(*pasted);
  refresh_focus_after_external_autopaste(ctx, r);
  services.release_modifier_keys();
  services.log_focus_snapshot("toggle-stop-after-paste", ctx.prefer_internal_target, true);
  log_emphasis_delivery_result(o.emphasis, r);
  const auto end = clock.now();

  if (auto read = std::exchange(o.after_paste_read, nullptr); read && r.success) read(o.final_text);
  if (auto watch = std::exchange(o.sent_text_watch, nullptr);
      watch && r.success && r.method == pasteboard::PasteMethod::AutoPaste && r.session_id) {
    watch(*r.session_id, o.final_text, r.bundle_id);
  }

  logger()->info("📋 Paste pipeline result: method={}, verified={}, success={}, message={}",
                 pasteboard::paste_method_name(r.method), debug_bool(r.verified), r.success,
                 r.message ? "Some(\"" + *r.message + "\")" : std::string("None"));
  auto b = restored_b;
  with_result(b, r);
  b.paste_skipped = false;
  b.paste_ms = ms_between(paste_start, end);
  b.paste_verified = r.verified;
  b.paste_verification_mode = paste_verification_mode_for_result(r);
  b.paste_dispatch_ms = r.dispatch_ms;
  b.paste_verification_ms = r.verification_ms;
  breakdown("⏱️ PTT stop→paste breakdown", b, end);
  out.paste = std::move(r);
  return out;
}

std::expected<DeliveryResult, RecordingError> deliver_to_self_target(const StopDeliveryContext& ctx,
                                                                     StopOutcome& o) {
  auto& clock = *ctx.clock;
  DeliveryResult out;
  focus_main_window_for_internal_target(*ctx.focus, clock);
  if (auto copied = ctx.services->copy_paste_settings_clipboard_only(); !copied) {
    return std::unexpected(copied.error());
  }
  const auto copied_at = clock.now();
  note_stop_stage_timings(*ctx.timings, {{"targetResolveMs", ms_between(ctx.stop_return, copied_at)}});

  auto paste = ctx.services->paste_text_clipboard_only(request_from(o));
  std::expected<pasteboard::PasteResult, RecordingError> pasted;
  const auto waited = wait_within(paste, clock, kStopPasteLimit, pasted);
  StopBreakdown b;
  b.paste_skipped = false;
  if (waited == Waited::Done) {
    auto r = std::move(*pasted);
    log_emphasis_delivery_result(o.emphasis, r);
    focus_main_window_for_internal_target(*ctx.focus, clock);
    const auto end = clock.now();
    with_result(b, r);
    b.paste_ms = ms_between(copied_at, end);
    b.paste_dispatch_ms = r.dispatch_ms;
    b.paste_verification_ms = r.verification_ms;
    b.stop_to_paste_ms = ms_between(ctx.stop_start, end);
    out.breakdown_label = "⏱️ PTT stop→paste breakdown (self-target clipboard-only)";
    emit_stop_breakdown(*ctx.timings, out.breakdown_label, b);
    out.paste = std::move(r);
    return out;
  }
  const bool timed_out = waited == Waited::TimedOut;
  std::string detail;
  if (timed_out) {
    detail = "Clipboard-only self-target paste timed out after 3000ms";
  } else {
    logger()->warn("Clipboard-only paste pipeline failed for self-target recording: {}",
                   pasted.error().message);
    detail = "Clipboard-only self-target paste failed: " + pasted.error().message;
  }
  auto r = fallback(ctx, o, "self_target_paste", timed_out ? "timeout" : "fallback_clipboard_only", detail);
  const auto end = clock.now();
  with_result(b, r);
  b.paste_error = detail;
  b.paste_ms = ms_between(copied_at, end);
  b.stop_to_paste_ms = ms_between(ctx.stop_start, end);
  out.breakdown_label = timed_out ? "⏱️ PTT stop→paste breakdown (self-target clipboard-only timed out)"
                                  : "⏱️ PTT stop→paste breakdown (self-target clipboard-only failed)";
  emit_stop_breakdown(*ctx.timings, out.breakdown_label, b);
  out.paste = std::move(r);
  return out;
}

}  // namespace tivro::commands::recording::hotkeys
