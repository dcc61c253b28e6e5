#include "app/hotkey/blocker.h"

#include <fmt/format.h>

#include "core/log.h"

namespace tivro::hotkey {

std::optional<std::string> professional_note_block_reason(HotkeyBackend& backend) {
  if (auto phase = backend.professional_note_phase()) {
    if (*phase == ProfessionalNotePhase::Recording) return "professional_note_recording";
    if (*phase == ProfessionalNotePhase::FinalizingTranscript)
      return "professional_note_finalizing_transcript";
  }
  auto status = backend.recording_status();
  if (!status || status->kind != RecordingKind::ProfessionalNote) return std::nullopt;
  if (status->is_processing) return "professional_note_finalizing_transcript";
  if (status->is_recording) return "professional_note_recording";
  return std::nullopt;
}

bool professional_note_hotkey_blocker(UnifiedHotkeyContext& context, const HotkeyServices& services,
                                      const std::string& combo, std::string_view source,
                                      std::string_view mode) {
  if (!context.app_handle || !services.backend) return false;
  auto reason = professional_note_block_reason(*services.backend);
  if (!reason) return false;

  context.toggle_active->set(false);
  if (mode == "hold") context.hold_active->set(false);
  auto log = core::log::get("tivro::hotkey");
  log->info("Dictation hotkey ignored while a professional note owns capture source={} mode={} reason={}",
            source, mode, *reason);
  const core::Json payload{
      {"message", kNoteOwnsCaptureMessage},
      {"command",
       {{"code", "capture_contention_blocked"}, {"message", kNoteOwnsCaptureMessage}, {"details", *reason}}}};
  if (auto sent = context.app_handle->emit_to_all_json("recording-overlay-error", payload); !sent) {
    log->warn("Failed to emit professional note hotkey blocker: {}", sent.error().message);
  }
  record_event_common(*context.events, combo, "recording_blocked", false,
                      fmt::format("source={};mode={};blocked_by={}", source, mode, *reason));
  return true;
}

}  // namespace tivro::hotkey
