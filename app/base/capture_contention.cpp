#include "app/base/capture_contention.h"

#include "core/enum_text.h"

namespace tivro {

const char* reason_name(CaptureContentionReason reason) {
  static constexpr auto kTexts = core::make_enum_texts<CaptureContentionReason>(
      "CaptureContentionReason", "dictation_recording", "dictation_processing", "meeting_recording",
      "meeting_finalizing_transcript_local", "meeting_generating_summary_local", "meeting_chat_prewarm",
      "meeting_chat_generating", "professional_note_recording", "professional_note_finalizing_transcript",
      "professional_note_generating");
  return kTexts.text(reason).data();
}

const char* user_label(CaptureContentionReason reason) {
  switch (reason) {
    case CaptureContentionReason::DictationRecording:
    case CaptureContentionReason::DictationProcessing:
      return "Finishing dictation";
    case CaptureContentionReason::MeetingRecording:
      return "Meeting is recording";
    case CaptureContentionReason::MeetingFinalizingTranscriptLocal:
      return "Finishing meeting transcript";
    case CaptureContentionReason::MeetingGeneratingSummaryLocal:
      return "Finishing meeting summary";
    case CaptureContentionReason::MeetingChatPrewarm:
    case CaptureContentionReason::MeetingChatGenerating:
      return "Answering meeting question";
    case CaptureContentionReason::ProfessionalNoteRecording:
      return "Recording note";
    case CaptureContentionReason::ProfessionalNoteFinalizingTranscript:
      return "Finishing note";
    case CaptureContentionReason::ProfessionalNoteGenerating:
      return "Writing note";
  }
  return "Finishing dictation";
}

core::Json CaptureContentionState::to_json() const {
  core::Json out = core::Json::object();
  out["phase"] = reason ? reason_name(*reason) : "idle";
  if (reason) out["reason"] = reason_name(*reason);
  if (session_id) out["sessionId"] = *session_id;
  if (meeting_id) out["meetingId"] = *meeting_id;
  return out;
}

}  // namespace tivro
