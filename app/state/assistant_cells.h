#pragma once
// The application state's cells of the assistant, the Agent, professional notes and meetings. Each is
// its own cell (see state_cell.h).

#include <atomic>
#include <optional>
#include <stop_token>
#include <string>

#include "app/base/capture_contention.h"
#include "app/base/state_cell.h"
#include "app/base/task_handle.h"
#include "core/json.h"

namespace tivro {

struct AssistantCells {
  LockCell<std::optional<ProfessionalNoteSession>> professional_note_session_cell{
      "professional_note_session_cell"};
  SharedFlag legal_mode = make_flag(false);
  LockCell<std::string> professional_notes_workspace{"professional_notes_workspace", "none"};
  LockCell<core::Json> profession_vocabulary_preferences{
      "profession_vocabulary_preferences", core::Json{{"activePackageId", nullptr},
                                                      {"disabledPackageIds", core::Json::array()},
                                                      {"disabledWordIds", core::Json::array()},
                                                      {"autoEnabledPackageIds", core::Json::array()}}};
  SharedFlag meeting_capture_active = make_flag(false);
  SharedFlag system_audio_for_meetings = make_flag(false);
  LockCell<bool> auto_tag_contacts_enabled{"auto_tag_contacts_enabled", true};
  LockCell<bool> slack_auto_tag_enabled{"slack_auto_tag_enabled", true};
  LockCell<std::optional<core::Json>> agent_conversation{"agent_conversation"};
  SharedFlag agent_listening = make_flag(false);
  LockCell<core::Json> assistant_session{"assistant_session", core::Json::object()};
  SharedFlag assistant_enabled = make_flag(false);
  std::atomic<bool> assistant_announced{false};
  SharedFlag assistant_panel_enabled = make_flag(true);
  LockCell<std::optional<TaskHandle>> wake_detection_task{"wake_detection_task"};
  LockCell<std::optional<std::stop_source>> wake_detection_cancel{"wake_detection_cancel"};
  SharedFlag wake_detected = make_flag(false);
  SharedFlag wake_detection_suppressed = make_flag(false);
};

}  // namespace tivro
