#include "app/commands/recording/recording_state.h"

#include <array>

#include "app/hotkey/monitor.h"
#include "app/hotkey/unified_monitor.h"
#include "app/platform/app_host.h"
#include "app/state/app_state.h"
#include "core/log.h"

namespace tivro::commands::recording {
namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::recording_state");

constexpr std::array<std::string_view, 4> kModeNames{"none", "clean", "email", "note"};

std::string_view mode_name(std::uint8_t mode) {
  return mode < kModeNames.size() ? kModeNames[mode] : kModeNames[0];
}

// A poisoned lock reads as absent / false for these cells.
template <class T>
std::optional<T> read_or_none(const LockCell<T>& cell) {
  auto g = cell.lock();
  if (g.poisoned()) return std::nullopt;
  return *g;
}

std::optional<std::string> read_text(const LockCell<std::optional<std::string>>& cell) {
  auto v = read_or_none(cell);
  return v ? *v : std::nullopt;
}

struct ModeFields {
  std::optional<std::string> resolved_mode;
  bool is_auto_mode = false;
  std::optional<std::string> override_mode;
  std::string llm_mode;
  bool llm_enabled = false;
};

ModeFields mode_fields(const llm::LanguageModelCells& cells, bool llm_enabled) {
  ModeFields m;
  m.llm_enabled = llm_enabled;
  m.llm_mode = clone_mutex_value(cells.current_llm_mode);
  bool auto_mode = read_or_none(cells.auto_mode_enabled).value_or(false);
  m.override_mode = clone_mutex_value(cells.session_llm_mode_override);
  m.is_auto_mode = auto_mode && !m.override_mode;
  if (m.override_mode)
    m.resolved_mode = m.override_mode;
  else if (!llm_enabled)
    m.resolved_mode = "none";
  else if (!m.is_auto_mode)
    m.resolved_mode = m.llm_mode;
  return m;
}

std::string show(const std::optional<std::string>& v) {
  return v ? *v : std::string("None");
}

std::shared_ptr<RecordingStatePresenters> presenters(const platform::AppHandle& app) {
  auto host = app.host();
  return host ? host->state<RecordingStatePresenters>() : nullptr;
}

}  // namespace

RecordingState make_recording_state(bool is_recording, bool is_processing, std::uint64_t duration,
                                    const AppState& state) {
  auto log = logger();
  log->debug("🏗️  RecordingState::new() - Building state object");
  bool llm_enabled = clone_mutex_value(state.llm.current_llm_enabled);
  log->debug("   llm_enabled={}", llm_enabled);

  RecordingState rs;
  rs.is_recording = is_recording;
  rs.is_processing = is_processing;
  rs.duration = duration;

  std::optional<AppContextRecord> context;
  if (!is_recording && !is_processing) {
    context = clone_mutex_value(state.session.detected_app_context);
  } else {
    context = clone_mutex_value(state.session.recording_app_context);
    if (auto generation = state.session.recording_context_generation->load(); generation != 0)
      rs.context_id = generation;
  }
  if (context)
    log->debug("   detected_context_raw=app='{}', mode={}", context->name, mode_name(context->detected_mode));
  else
    log->debug("   detected_context_raw=None");

  rs.live_preview_text = read_text(state.asr.live_preview_text);
  rs.live_preview_pending = read_text(state.asr.live_preview_pending_text);
  rs.live_preview_language = read_text(state.asr.live_preview_language);

  if (context) {
    rs.app_name = context->name;
    rs.app_icon = context->icon;
    if (!context->bundle_id.empty()) rs.bundle_id = context->bundle_id;
    if (llm_enabled) {
      rs.suggested_mode = std::string(mode_name(context->detected_mode));
      rs.detected_mode = rs.suggested_mode;
    }
  }

  auto m = mode_fields(state.llm, llm_enabled);
  rs.is_auto_mode = m.is_auto_mode;
  rs.resolved_mode = m.resolved_mode;
  rs.destination = clone_mutex_value(state.llm.current_destination);
  log->info("✅ RecordingState created: app_name={}, suggested_mode={}, resolved_mode={}, is_auto_mode={}",
            show(rs.app_name), show(rs.suggested_mode), show(rs.resolved_mode), rs.is_auto_mode);
  return rs;
}

void recompute_mode_fields_from_state(RecordingState& rs, const AppState& state) {
  bool llm_enabled = clone_mutex_value(state.llm.current_llm_enabled);
  auto m = mode_fields(state.llm, llm_enabled);
  auto was = rs.resolved_mode;
  rs.resolved_mode = m.resolved_mode;
  rs.is_auto_mode = m.is_auto_mode;
  logger()->info(
      "[diag] RecordingState::recompute_mode_fields → resolved_mode={} is_auto_mode={} (override={}, "
      "current_llm_mode={}, llm_enabled={}, was_resolved={})",
      show(rs.resolved_mode), rs.is_auto_mode, show(m.override_mode), m.llm_mode, llm_enabled, show(was));
}

bool should_suppress_native_notch_for_professional_note(RecordingKind kind, bool is_recording,
                                                        bool is_processing,
                                                        const std::optional<std::string>& recording_type,
                                                        bool professional_note_owns_capture) {
  if (professional_note_owns_capture) return true;
  if (!is_recording && !is_processing) return false;
  if (kind == RecordingKind::ProfessionalNote) return true;
  return recording_type && *recording_type == "professional-note";
}

std::expected<void, RecordingError> sync_unified_hotkey_toggle(const AppState& state, bool active,
                                                               std::string_view source) {
  auto unified = state.hotkey.unified_hotkey_state;
  if (!unified) {
    logger()->debug("🎛️ Unified hotkey monitor unavailable while {}", source);
    return {};
  }
  unified->with_monitor([&](hotkey::HotkeyMonitor* monitor) {
    if (monitor == nullptr) {
      logger()->debug("🎛️ Unified hotkey monitor unavailable while {}", source);
      return;
    }
    monitor->set_toggle_active(active);
    logger()->debug("🎛️ Unified hotkey toggle synced ({}) active={}", source, active);
  });
  return {};
}

bool agent_conversation_exists(const AppState& state) {
  auto g = state.assistant.agent_conversation.lock();
  if (g.poisoned() || !g->has_value()) return false;
  const auto& conv = **g;
  return !(conv.is_object() && conv.contains("state") && conv["state"] == "closed");
}

void force_close_agent_conversation(AppState& state, std::string_view reason) {
  logger()->info("Closing agent conversation: {}", reason);
  state.assistant.agent_conversation.set(std::nullopt);
  auto epoch = state.llm.llm_agent_slot_epoch->fetch_add(1) + 1;
  logger()->debug("Agent LLM slot invalidated ({}), epoch={}", reason, epoch);
  // The session override ends with the conversation; the captured defaults come back.
  state.llm.session_llm_mode_override.set(std::nullopt);
  state.llm.session_translate_target_override.set(std::nullopt);
  auto defaults = clone_mutex_value(state.llm.session_llm_defaults);
  state.llm.session_llm_defaults.set(std::nullopt);
  if (defaults) {
    state.llm.current_llm_enabled.set(defaults->llm_enabled);
    state.llm.current_llm_mode.set(defaults->llm_mode);
    state.llm.auto_mode_enabled.set(defaults->auto_mode_enabled);
    state.llm.current_translate_target.set(defaults->translate_target);
  }
}

void update_tray_icon(const platform::AppHandle& app, bool recording) {
  if (auto p = presenters(app)) p->update_tray_icon(recording);
}

void update_notch_audio_level(const platform::AppHandle& app, float level) {
  if (auto p = presenters(app)) p->update_notch_audio_level(level);
}

void broadcast_recording_state(const platform::AppHandle& app, AppState& state, RecordingState rs) {
  auto log = logger();
  if (auto pending = state.take_pending_recording_kind()) {
    rs.kind = *pending;
  } else if (rs.is_recording) {
    auto g = state.session.recording_state.lock();
    if (!g.poisoned() && g->is_recording && g->kind != RecordingKind::Standard) rs.kind = g->kind;
  }

  if (rs.is_recording && rs.kind == RecordingKind::Standard && agent_conversation_exists(state)) {
    force_close_agent_conversation(state, "standard_broadcast");
    recompute_mode_fields_from_state(rs, state);
  }

  log->info("[diag] broadcast_recording_state: is_recording={} is_processing={} kind={}", rs.is_recording,
            rs.is_processing, recording_kind_text(rs.kind));

  {
    auto g = state.session.recording_state.lock();
    if (g.poisoned())
      log->warn("Failed to lock recording state: poisoned lock: another task failed inside");
    else
      *g = rs;
  }

  bool active = rs.kind != RecordingKind::ProfessionalNote && (rs.is_recording || rs.is_processing);
  if (auto synced = sync_unified_hotkey_toggle(state, active, "recording state broadcast update"); !synced)
    log->warn("⚠️ Failed to sync unified toggle state during broadcast: {}", synced.error().message);

  auto recording_type = clone_mutex_value(state.capture.current_recording_type);
  bool suppress = should_suppress_native_notch_for_professional_note(
      rs.kind, rs.is_recording, rs.is_processing, recording_type, state.professional_note_owns_capture());

  auto p = presenters(app);
  if (p && p->notch_enabled()) {
    p->hide_legacy_webview_overlays(true);
    if (suppress) {
      p->close_notch_mode_picker();
      p->hide_notch();
    }
  }
  if (p) p->assistant_panel_on_recording_state(rs);

  if (auto emitted = app.emit("recording-state-changed", to_json(rs)); emitted)
    log->debug("recording-state-changed emitted: is_recording={}, is_processing={}, duration={}s",
               rs.is_recording, rs.is_processing, rs.duration);
  else
    log->warn("Failed to emit recording-state-changed: {}", emitted.error().message);

  if (!suppress && p) p->update_notch(rs);
  state.emit_capture_contention_changed();
}

}  // namespace tivro::commands::recording
