#include "app/commands/recording/hotkeys/stop_flow.h"

#include "app/base/hotkey_guards.h"
#include "core/json.h"
#include "core/log.h"

namespace tivro::commands::recording {

core::Json to_json(const ToggleStopRecordingResponse& r) {
  core::Json o = core::Json::object();
  o["transcriptDetected"] = r.transcript_detected;
  o["transformationApplied"] = r.transformation_applied;
  o["pasteSkipped"] = r.paste_skipped;
  o["paste"] = r.paste ? pasteboard::to_json(*r.paste) : core::Json(nullptr);
  o["finalText"] = core::json_or_null(r.final_text);
  if (r.final_html) o["finalHtml"] = *r.final_html;
  if (r.assistant_error) o["assistantError"] = *r.assistant_error;
  if (r.assistant_error_visible) o["assistantErrorVisible"] = *r.assistant_error_visible;
  if (r.warning_kind) o["warningKind"] = *r.warning_kind;
  if (r.no_sound_notice_shown) o["noSoundNoticeShown"] = *r.no_sound_notice_shown;
  if (r.stop_already_handled) o["stopAlreadyHandled"] = *r.stop_already_handled;
  if (r.spoken_language) o["spokenLanguage"] = *r.spoken_language;
  return o;
}

}  // namespace tivro::commands::recording

namespace tivro::commands::recording::hotkeys {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::hotkeys");

const char* debug_trigger(std::optional<ToggleTriggerMode> mode) {
  if (!mode) return "None";
  return *mode == ToggleTriggerMode::Hold ? "Some(Hold)" : "Some(HandsFree)";
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

ToggleStopRecordingResponse already_handled() {
  ToggleStopRecordingResponse r;
  r.paste_skipped = true;
  r.stop_already_handled = true;
  return r;
}

// Rows of a delivered (or given-up) paste: the text is reported with its HTML.
ToggleStopRecordingResponse delivered(const StopOutcome& o, DeliveryResult d) {
  ToggleStopRecordingResponse r;
  r.transcript_detected = true;
  r.transformation_applied = o.transformation_applied;
  r.paste_skipped = d.paste_skipped;
  r.paste = std::move(d.paste);
  r.final_text = o.final_text;
  r.final_html = o.final_html;
  return r;
}

}  // namespace

std::expected<ToggleStopRecordingResponse, RecordingError> handle_toggle_stop_recording(
    const HotkeyStopDeps& deps, std::optional<ToggleTriggerMode> trigger_mode) {
  auto& s = *deps.stop;
  auto& clock = *deps.clock;
  auto& flags = *deps.flags;
  const bool diagnostics = s.ptt_diagnostics_enabled();

  if (auto phase = s.professional_note_phase(); phase && *phase != "Generating") {
    auto handed = s.bridge_voice_stop(trigger_mode == ToggleTriggerMode::Hold);
    if (!handed) return std::unexpected(handed.error());
    logger()->info("Toggle stop left to the professional note session phase={} handed_off={}", *phase,
                   *handed);
    return already_handled();
  }

  auto guard = ToggleInFlightGuard::try_acquire_tracked(flags.TOGGLE_STOP_IN_FLIGHT, "stop",
                                                        &flags.TOGGLE_STOP_IN_FLIGHT_SINCE, clock);
  if (!guard) return already_handled();
  const auto flush_epoch = flags.TOGGLE_STOP_FLUSH_EPOCH.load();
  const auto stop_session_id = s.active_session_id();
  const bool prefer_internal_target = s.take_prefer_internal_target();

  logger()->info("⏹️ Toggle hotkey triggered: Stopping recording");
  flags.TOGGLE_STOP_PASTE_ABORTED.exchange(false);
  const auto stop_start = clock.now();

  // Declared after the guard so that it is released first on every exit.
  flags.TOGGLE_STOP_AUDIO_CUSTODY.take();
  auto stopped = s.stop_recording_pipeline(trigger_mode);
  flags.TOGGLE_STOP_AUDIO_CUSTODY.release();  // the pipeline normally gave the audio up earlier
  if (!stopped) return std::unexpected(stopped.error());
  auto& outcome = *stopped;

  const auto stop_await_ms = elapsed_ms(clock.now() - stop_start);
  const auto stop_return = clock.now();
  note_stop_stage_timings(*deps.timings, {{"stopAwaitMs", stop_await_ms}});

  const bool detected = !blank(outcome.final_text);
  if (diagnostics) {
    const auto status = s.recording_status();
    logger()->info(
        "PTT diagnostics: backend toggle stop completed trigger_mode={} prefer_internal_target={} "
        "elapsed_ms={} transcript_detected={} active_session_after={} is_recording_after={} "
        "is_processing_after={}",
        debug_trigger(trigger_mode), prefer_internal_target, stop_await_ms, detected, s.active_session_id(),
        status && status->is_recording, status && status->is_processing);
  }

  if (!detected) {
    logger()->warn("⚠️ No speech detected in toggle recording");
    ToggleStopRecordingResponse r;
    r.paste_skipped = true;
    r.warning_kind = outcome.warning_kind;
    if (outcome.no_sound_notice_shown) r.no_sound_notice_shown = true;
    if (outcome.stop_already_handled) r.stop_already_handled = true;
    return r;
  }

  // Always swapped, so the flag is cleared here whatever else decides.
  const bool veto = flags.TOGGLE_STOP_PASTE_ABORTED.exchange(false);
  const bool superseded = stop_session_id != 0 && s.session_counter() > stop_session_id;
  const bool flushed_by_start = flags.TOGGLE_STOP_FLUSH_EPOCH.load() != flush_epoch;
  if (veto || superseded || flushed_by_start) {
    logger()->warn(
        "⏭️ Skipping paste for a flushed in-flight stop so its transcript can't land in the new session");
    auto r = already_handled();
    r.transcript_detected = true;
    r.transformation_applied = outcome.transformation_applied;
    return r;
  }

  if (outcome.routed_to_ask_box) {
    logger()->info("Ask dictation: the text goes to the Ask box, clipboard untouched");
    focus_main_window_for_internal_target(*deps.focus, clock);
    StopBreakdown b;
    b.paste_skipped = true;
    b.stop_to_paste_ms = elapsed_ms(clock.now() - stop_start);
    emit_stop_breakdown(*deps.timings, "⏱️ PTT stop→paste breakdown (Ask box)", b);
    ToggleStopRecordingResponse r;
    r.transcript_detected = true;
    r.transformation_applied = outcome.transformation_applied;
    r.paste_skipped = true;
    r.final_text = outcome.final_text;
    r.final_html = outcome.final_html;
    r.spoken_language = outcome.language;
    return r;
  }

  const auto snapshot_start = clock.now();
  const auto assistant = s.assistant_session_snapshot();
  if (const auto took = elapsed_ms(clock.now() - snapshot_start); took > 50) {
    logger()->warn("🐌 assistant_session_snapshot lock took {}ms — possible contention", took);
  }

  auto& focus = *deps.focus;
  const auto source = focus.source_app();
  const bool source_is_own = source && focus.is_own_bundle_id(source->bundle_id);
  const bool source_is_self = prefer_internal_target || source_is_own;
  const auto context_pid = s.recording_context_pid();
  std::optional<std::int32_t> target_pid;
  if (!source) {
    target_pid = context_pid;
  } else if (source_is_own) {
    target_pid = context_pid ? context_pid : std::optional(source->pid);
  } else {
    target_pid = source->pid;
  }
  const auto frontmost = focus.current_frontmost_pid();
  const bool already_frontmost = target_pid && frontmost && *target_pid == *frontmost;

  StopDeliveryContext ctx;
  ctx.services = deps.delivery;
  ctx.focus = deps.focus;
  ctx.tail = deps.tail;
  ctx.timings = deps.timings;
  ctx.clock = deps.clock;
  ctx.stop_start = stop_start;
  ctx.stop_return = stop_return;
  ctx.diagnostics = diagnostics;
  ctx.prefer_internal_target = prefer_internal_target;
  ctx.source_already_frontmost = already_frontmost;
  ctx.assistant_panel_visible = assistant.panel_visible;

  if (source_is_self && !assistant.panel_visible) {
    logger()->info("Source app is Tivro; keeping transcript in clipboard and renderer-owned fields");
    auto d = deliver_to_self_target(ctx, outcome);
    if (!d) return std::unexpected(d.error());
    return delivered(outcome, std::move(*d));
  }
  if (already_frontmost) {
    logger()->info("Source app already frontmost; restoring key focus anyway target_pid={}", *target_pid);
  }
  if (assistant.terminal_error) {
    logger()->info(
        "Assistant has terminal error; skipping focus restore, auto-paste, and success notification");
    StopBreakdown b;
    b.paste_skipped = true;
    b.focus_restore_outcome = "skipped";
    b.stop_to_paste_ms = elapsed_ms(clock.now() - stop_start);
    emit_stop_breakdown(*deps.timings, "⏱️ PTT stop→paste breakdown (assistant terminal error)", b);
    ToggleStopRecordingResponse r;
    r.transformation_applied = outcome.transformation_applied;
    r.paste_skipped = true;
    r.assistant_error = true;
    if (!s.native_notch_enabled()) r.assistant_error_visible = true;
    return r;
  }
  return delivered(outcome, deliver_to_external_target(ctx, outcome));
}

}  // namespace tivro::commands::recording::hotkeys
