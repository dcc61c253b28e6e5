#pragma once
// The recording facts the shared state keeps for the recording flows: the broadcast recording state,
// the kind of the next recording, the session language hint and the capture pipeline.

#include <cstdint>
#include <optional>
#include <string>

namespace tivro::commands::recording {

// What the pages and the notch are told the recorder is doing.
struct RecordingState {
  bool is_recording = false;
  bool is_processing = false;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> context_id;
};

// The kind of the next recording (one byte; 4 encodes none where it is stored as a byte).
enum class RecordingKind : std::uint8_t { Standard = 0, AgentNew = 1, AgentRefine = 2, ProfessionalNote = 3 };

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

}  // namespace tivro::commands::recording
