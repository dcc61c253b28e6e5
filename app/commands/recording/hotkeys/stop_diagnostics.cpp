#include "app/commands/recording/hotkeys/stop_diagnostics.h"

#include <map>

#include "app/pasteboard/verification.h"
#include "core/log.h"

namespace tivro::commands::recording::hotkeys {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::hotkeys");

// The object with its keys in lexicographic byte order.
core::Json sorted(const core::Json& object) {
  std::map<std::string, core::Json> by_key;
  for (const auto& [key, value] : object.items()) by_key[key] = value;
  core::Json out = core::Json::object();
  for (auto& [key, value] : by_key) out[key] = std::move(value);
  return out;
}

std::optional<core::Json> parse_object(const std::string& text) {
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

template <class T>
void put(core::Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace

void note_stop_stage_timings(StopTimingsRecord& record,
                             const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  auto guard = record.lock();
  if (guard.poisoned() || !*guard) return;
  auto object = parse_object(**guard);
  if (!object) return;
  for (const auto& [key, ms] : entries) (*object)[key] = ms;
  *guard = core::to_json_text(sorted(*object));
}

void emit_stop_breakdown(StopTimingsRecord& record, std::string_view label, const StopBreakdown& b) {
  auto guard = record.lock();
  if (guard.poisoned()) return;
  auto text = std::exchange(*guard, std::nullopt);
  if (!text) return;
  auto object = parse_object(*text);
  if (!object) return;
  auto& o = *object;
  put(o, "pasteMs", b.paste_ms);
  put(o, "stopToPasteMs", b.stop_to_paste_ms);
  if (b.paste_method) o["pasteMethod"] = pasteboard::paste_method_name(*b.paste_method);
  put(o, "pasteSuccess", b.paste_success);
  put(o, "pasteError", b.paste_error);
  put(o, "pasteSkipped", b.paste_skipped);
  put(o, "focusRestoreMs", b.focus_restore_ms);
  put(o, "focusRestoreOutcome", b.focus_restore_outcome);
  put(o, "focusSettleMs", b.focus_settle_ms);
  put(o, "pastePrepMs", b.paste_prep_ms);
  put(o, "pasteVerified", b.paste_verified);
  put(o, "pasteVerificationMode", b.paste_verification_mode);
  put(o, "pasteDispatchMs", b.paste_dispatch_ms);
  put(o, "pasteVerificationMs", b.paste_verification_ms);
  logger()->info("{} timing={}", label, core::to_json_text(sorted(o)));
}

std::optional<std::string> paste_verification_mode_for_result(const pasteboard::PasteResult& result) {
  return pasteboard::paste_verification_mode_label(result.method, result.verified, result.bundle_id,
                                                   result.app_name);
}

void log_emphasis_delivery_result(const std::optional<EmphasisSummary>& summary,
                                  const pasteboard::PasteResult& result) {
  if (!summary) return;
  const std::string verified =
      result.verified ? (*result.verified ? "Some(true)" : "Some(false)") : std::string("None");
  logger()->info(
      "Emphasis delivery paste result session_id={} emphasis_mode={} emphasis_target={} "
      "llm_emphasis_present={} "
      "rich_segment_count={} rich_html_generated={} rich_rtf_generated={} paste_method={} paste_verified={} "
      "paste_success={} bundle_id={} app_name={}",
      result.session_id.value_or(""), summary->emphasis_mode.value_or("none"),
      summary->emphasis_target.value_or(""), summary->llm_emphasis_present,
      summary->rich_segment_count.value_or(0), summary->rich_html_generated, summary->rich_rtf_generated,
      pasteboard::paste_method_name(result.method), verified, result.success, result.bundle_id.value_or(""),
      result.app_name.value_or(""));
}

void emit_stop_tail_diagnostic(const hotkey::HotkeyAppHandle& app, std::string_view phase,
                               std::string_view outcome, std::string message) {
  if (!app) return;
  const core::Json payload{{"phase", phase}, {"outcome", outcome}, {"message", std::move(message)}};
  if (auto sent = app->emit_to_all_json("recording-stop-tail-diagnostic", payload); !sent) {
    logger()->warn("Failed to emit recording-stop-tail-diagnostic: {}", sent.error());
  }
}

void force_idle_after_stop_tail_fallback(const StopTailDeps& deps) {
  if (deps.broadcast_idle) deps.broadcast_idle();
}

pasteboard::PasteResult clipboard_only_paste_result(const StopTailDeps& deps,
                                                    std::optional<std::string> language,
                                                    std::optional<std::string> script_hint,
                                                    std::string message) {
  pasteboard::PasteResult result;
  result.success = true;
  result.method = pasteboard::PasteMethod::ClipboardOnly;
  result.message = std::move(message);
  if (deps.source_bundle_id) result.bundle_id = deps.source_bundle_id();
  result.language = std::move(language);
  result.script_hint = std::move(script_hint);
  return result;
}

pasteboard::PasteResult copy_transcript_to_clipboard_only(
    const StopTailDeps& deps, const std::string& text,
    const std::optional<pasteboard::RichClipboardPayload>& rich, std::optional<std::string> language,
    std::optional<std::string> script_hint, std::string_view phase, std::string_view outcome,
    std::string detail) {
  auto written = deps.write_to_clipboard_contents(text, rich);
  if (written) {
    emit_stop_tail_diagnostic(deps.app, phase, outcome, detail);
    force_idle_after_stop_tail_fallback(deps);
    return clipboard_only_paste_result(deps, std::move(language), std::move(script_hint),
                                       "Text copied to clipboard");
  }
  logger()->warn("Clipboard fallback failed during {}: {}", phase, written.error().message);
  std::string combined = detail + "; clipboard fallback failed: " + written.error().message;
  emit_stop_tail_diagnostic(deps.app, phase, "clipboard_fallback_failed", combined);
  force_idle_after_stop_tail_fallback(deps);
  // The text is on no clipboard: the result must not read as a delivery.
  auto result =
      clipboard_only_paste_result(deps, std::move(language), std::move(script_hint), std::move(combined));
  result.success = false;
  return result;
}

}  // namespace tivro::commands::recording::hotkeys
