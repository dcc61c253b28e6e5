#pragma once
// The recorder's shared vocabulary: the kind of a recording, the published snapshot of what the
// recorder is doing, the start's language hint and the capture pipeline. The hotkey path, the state
// and the recording commands all speak it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/enum_text.h"
#include "core/json.h"

namespace tivro {

// The kind of a recording; serialised as "standard", "agent-new", "agent-refine",
// "professional-note". One byte; 4 encodes none where it is stored as a byte.
enum class RecordingKind : std::uint8_t { Standard = 0, AgentNew = 1, AgentRefine = 2, ProfessionalNote = 3 };

TIVRO_ENUM_TEXTS(RecordingKind, "standard", "agent-new", "agent-refine", "professional-note");
std::string_view recording_kind_text(RecordingKind kind);

// What the pages and the notch are told the recorder is doing. Field order is the JSON key order.
struct RecordingState {
  bool is_recording = false;
  bool is_processing = false;
  std::optional<std::uint64_t> context_id;
  std::uint64_t duration = 0;  // whole seconds
  std::optional<std::string> app_name;
  std::optional<std::string> detected_mode;
  std::optional<std::string> suggested_mode;
  std::optional<std::string> resolved_mode;
  bool is_auto_mode = false;
  std::optional<std::string> app_icon;
  std::optional<std::string> live_preview_text;
  std::optional<std::string> live_preview_pending;
  std::optional<std::string> live_preview_language;
  std::optional<std::string> bundle_id;
  std::optional<std::string> destination;
  RecordingKind kind = RecordingKind::Standard;

  bool operator==(const RecordingState&) const = default;
};

// The event payload: 15 keys, plus "kind" when the kind is not Standard; absent values are null.
core::Json to_json(const RecordingState& rs);

// The language hint of a dictation start: a language code and where it came from.
struct SessionLanguageHint {
  std::string language;
  std::string source;
  bool operator==(const SessionLanguageHint&) const = default;
};

// The capture pipeline chosen for the current recording.
enum class RecordingAudioPipeline : std::uint8_t {
  Meeting = 0,
  PushToTalkDefaultRoute = 1,
  PushToTalkExplicitHeadset = 2,
  Other = 3,
};

// How a toggle hotkey started the recording it now stops.
enum class ToggleTriggerMode { Hold, HandsFree };
const char* toggle_trigger_mode_name(ToggleTriggerMode mode);  // "hold", "hands-free"

}  // namespace tivro
