#pragma once
// The recording command surface: the one guarded door through which a dictation is started or
// toggled from a page or a hotkey. Each entry refuses to start while another capture job owns the
// microphone and turns the failure text of the flow it calls into a command error with a fixed code;
// the start entry owns the capture reservation of the new dictation, so a failed start never leaves
// the capture slot taken. Also the small mode and destination helpers shared with the stop pipeline.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/command_table.h"
#include "app/commands/error_payload.h"
#include "app/commands/recording/error.h"
#include "app/commands/recording/hotkeys/start_flow.h"
#include "app/commands/recording/hotkeys/stop_flow.h"
#include "app/commands/recording/start.h"
#include "app/state/app_state.h"
#include "app/state/capture_jobs.h"
#include "core/runtime.h"

namespace tivro::commands::recording::command_surface {

// Trimmed and lower-cased: "email" -> "email", "message" -> "chat", anything else -> "doc".
std::string normalize_style_group_name(std::string_view mode);

// "editor" in any ASCII case -> "doc"; any other name unchanged.
std::string normalize_mode_alias(std::string_view name);

// Exact: "email" -> "email"; "chat", "doc", "summary", "editor" -> "clean"; else none.
std::optional<std::string> rewrite_mode_for_destination(std::string_view destination);

inline constexpr const char* kCaptureContentionBlocked = "capture_contention_blocked";
inline constexpr const char* kRecordingStartFailed = "recording_start_failed";
inline constexpr const char* kRecordingToggleStartFailed = "recording_toggle_start_failed";
inline constexpr const char* kRecordingToggleStopFailed = "recording_toggle_stop_failed";

// What the entries act on. The toggle flows' services must outlive every call.
struct SurfaceEnvironment {
  platform::AppHandle app;
  std::weak_ptr<AppState> state;
  std::shared_ptr<StartServices> start_services;
  core::Runtime* runtime = nullptr;
  // The hotkey flows behind the toggle entries; an entry without its flow answers that it is not
  // available.
  std::optional<hotkeys::HotkeyStartDeps> toggle_start;
  std::optional<hotkeys::HotkeyStopDeps> toggle_stop;
  // Records the application in front as the dictation's source (for the focus restore and the paste)
  // just before the dictation start runs; the argument names the caller.
  std::function<void(std::string_view reason)> record_source_app;
};

// The capture job that forbids a dictation start now, as the command error the pages receive.
std::optional<CommandErrorPayload> capture_contention_error(const AppState& state);

// "assistant" when the session override asks for the Assistant and an Agent recording kind is staged;
// otherwise none (an Assistant override without a staged Agent kind is logged and ignored).
std::optional<std::string> resolve_toggle_start_llm_override(const AppState& state);

// A plain dictation reserves the dictation kind of the capture slot; anything else the assistant kind.
bool is_plain_dictation_start(const StartRequest& request);

// A refused or failed dictation start: the recording error behind it (a refusal for contention is
// Busy) and the command error the pages receive, whose code says where the start stopped.
struct StartFailure {
  RecordingError error;
  CommandErrorPayload payload;
};

// The dictation start. Without a reservation the entry takes the capture gate and reserves the slot
// itself; with one (the hotkey start flow's), the previous dictation still recording or processing
// does not refuse the start, since the flow has already superseded it. The reservation stays parked in the
// state's active capture lease while the recording runs; a start that fails (or leaves no recording session)
// takes it out again.
[[nodiscard]] std::expected<void, StartFailure> start_recording(
    const SurfaceEnvironment& env, const StartRequest& request,
    std::optional<capture_jobs::WorkLease> reservation);

// The toggle start: contention check, the per-shortcut language-model override, the hotkey start flow.
[[nodiscard]] std::expected<void, CommandErrorPayload> handle_toggle_start_recording(
    const SurfaceEnvironment& env, hotkeys::ToggleStartRequest request);

// The toggle stop: the hotkey stop flow's response unchanged, or its failure as a command error.
[[nodiscard]] std::expected<ToggleStopRecordingResponse, CommandErrorPayload> handle_toggle_stop_recording(
    const SurfaceEnvironment& env, std::optional<ToggleTriggerMode> trigger_mode);

// The arguments of the page commands (camelCase keys; every toggle argument is optional).
[[nodiscard]] std::expected<hotkeys::ToggleStartRequest, RecordingError> parse_toggle_start_request(
    const core::Json& args);
[[nodiscard]] std::expected<std::optional<ToggleTriggerMode>, RecordingError> parse_trigger_mode(
    const core::Json& args, std::string_view command);

// Registers "start_recording", "handle_toggle_start_recording" and "handle_toggle_stop_recording"
// (asynchronous page commands).
void register_recording_commands(CommandTable& table, std::shared_ptr<const SurfaceEnvironment> env);

}  // namespace tivro::commands::recording::command_surface
