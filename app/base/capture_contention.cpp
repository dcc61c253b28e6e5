#include "app/base/capture_contention.h"

namespace tivro {

const char* reason_name(CaptureContentionReason reason) {
  switch (reason) {
    case CaptureContentionReason::DictationRecording:
      return "dictation_recording";
    case CaptureContentionReason::DictationProcessing:
      return "dictation_processing";
    case CaptureContentionReason::MeetingRecording:
      return "meeting_recording";
    case CaptureContentionReason::MeetingFinalizingTranscriptLocal:
      return "meeting_finalizing_transcript_local";
    case CaptureContentionReason::MeetingGeneratingSummaryLocal:
      return "meeting_generating_summary_local";
    case CaptureContentionReason::MeetingChatPrewarm:
      return "meeting_chat_prewarm";
    case CaptureContentionReason::MeetingChatGenerating:
      return "meeting_chat_generating";
    case CaptureContentionReason::ProfessionalNoteRecording:
      return "professional_note_recording";
    case CaptureContentionReason::ProfessionalNoteFinalizingTranscript:
      return "professional_note_finalizing_transcript";
    case CaptureContentionReason::ProfessionalNoteGenerating:
      return "professional_note_generating";
  }
  return "dictation_recording";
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
