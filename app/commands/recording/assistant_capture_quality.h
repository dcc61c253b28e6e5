#pragma once
// The assistant's side of a dictation start: a fresh assistant session for each recording and, for an
// assistant capture, one quality event that says whether the reference of the focused application
// was captured and how long that took.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/app_host.h"
#include "core/json.h"

namespace tivro {
struct AssistantCells;
}

namespace tivro::commands::recording {

inline constexpr std::string_view kAssistantQualityEvent = "assistant-quality-event";
// The assistant session's key under which the assistant keeps its reference snapshot.
inline constexpr std::string_view kAssistantReferenceKey = "reference_snapshot";

// Starts a fresh assistant session for the recording; nothing of the previous one is kept.
void reset_assistant_session(AssistantCells& cells, std::uint64_t session_id);

std::string_view assistant_capture_time_bucket(std::chrono::milliseconds elapsed);

// The label of a known chat or mail application; "other" for every other or an empty bundle id.
std::string assistant_app_label(std::string_view bundle_id);

// The label of the application of the last assistant capture, process-wide.
std::optional<std::string> last_assistant_capture_app();

// Builds the "assistant_capture_completed" event from the assistant session and emits it; its own
// failure is only logged.
core::Json assistant_capture_quality_event(const AssistantCells& cells, std::chrono::milliseconds elapsed,
                                           const std::optional<std::string>& frontmost_bundle_id);
void emit_assistant_capture_quality(const platform::AppHandle& app, const AssistantCells& cells,
                                    std::chrono::milliseconds elapsed,
                                    const std::optional<std::string>& frontmost_bundle_id);

}  // namespace tivro::commands::recording
