#include "app/commands/recording/command_surface.h"

#include "app/commands/recording/prepared_reply/dictation.h"
#include "app/commands/recording/start/policy.h"
#include "app/commands/recording/stop/emphasis.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::commands::recording::command_surface {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::command_surface");

CommandErrorPayload state_gone(const char* code) {
  return CommandErrorPayload::make(code, "application state is gone");
}

// The start refused because another capture holds the microphone.
std::unexpected<StartFailure> busy(CommandErrorPayload payload) {
  auto message = payload.message;
  return std::unexpected(StartFailure{{RecordingErrorKind::Busy, std::move(message)}, std::move(payload)});
}

// A command argument that cannot be read, with the table's text naming it.
template <class T>
std::expected<T, RecordingError> argument(std::string_view command, std::string_view key,
                                          const core::Json& args) {
  auto decoded = detail::decode_arg<T>(command, key, args);
  if (!decoded) return core::fail(RecordingErrorKind::InvalidRequest, std::move(decoded.error().message));
  return std::move(*decoded);
}

// The guard of one start attempt: unless the start produced a running recording session, the
// reservation this start parked in the active capture lease leaves it again. A lease that a newer
// start put there is never touched (compared by identity).
class RecordingStartLease {
 public:
  RecordingStartLease(AppState& state, capture_jobs::WorkLease lease)
      : state_(state), lease_(std::move(lease)) {}
  RecordingStartLease(const RecordingStartLease&) = delete;
  RecordingStartLease& operator=(const RecordingStartLease&) = delete;
  ~RecordingStartLease() {
    if (committed_) return;
    std::optional<capture_jobs::WorkLease> released;
    {
      auto slot = state_.dictation.active_capture_lease.lock();  // a poisoned lock is used as it is
      if (*slot && slot->value() == lease_) released = std::exchange(*slot, std::nullopt);
    }
    // `released` goes first, then `lease_`: the slot is free once both are gone.
  }
  void commit() { committed_ = true; }

 private:
  AppState& state_;
  capture_jobs::WorkLease lease_;
  bool committed_ = false;
};

std::string trigger_text(ToggleTriggerMode mode) {
  return toggle_trigger_mode_name(mode);
}

// The contention that refuses this start. A caller that reserved the capture itself (the hotkey start
// flow) has already dealt with the dictation it follows: a stop it superseded shows as processing
// until the new recording broadcasts, and must not refuse the start that replaces it.
std::optional<CommandErrorPayload> start_contention(const AppState& state, bool caller_reserved) {
  auto blocker = state.dictation_start_blocker();
  if (!blocker || !blocker->reason) return std::nullopt;
  if (caller_reserved && (*blocker->reason == CaptureContentionReason::DictationRecording ||
                          *blocker->reason == CaptureContentionReason::DictationProcessing))
    return std::nullopt;
  return CommandErrorPayload::with_details(kCaptureContentionBlocked, user_label(*blocker->reason),
                                           reason_name(*blocker->reason));
}

}  // namespace

std::string normalize_style_group_name(std::string_view mode) {
  const auto m = normalized_mode(mode);
  if (m == "email") return "email";
  if (m == "message") return "chat";
  return "doc";
}

std::string normalize_mode_alias(std::string_view name) {
  if (normalized_mode(name) == "editor" && name.size() == 6) return "doc";
  return std::string(name);
}

std::optional<std::string> rewrite_mode_for_destination(std::string_view destination) {
  if (destination == "email") return "email";
  if (destination == "chat" || destination == "doc" || destination == "summary" || destination == "editor")
    return "clean";
  return std::nullopt;
}

std::optional<CommandErrorPayload> capture_contention_error(const AppState& state) {
  auto blocker = state.dictation_start_blocker();
  if (!blocker || !blocker->reason) return std::nullopt;
  return CommandErrorPayload::with_details(kCaptureContentionBlocked, user_label(*blocker->reason),
                                           reason_name(*blocker->reason));
}

std::optional<std::string> resolve_toggle_start_llm_override(const AppState& state) {
  auto override_mode = clone_mutex_value(state.llm.session_llm_mode_override);
  if (!override_mode || !core::ascii_iequals(*override_mode, "assistant")) return std::nullopt;
  auto kind = state.peek_pending_recording_kind();
  if (kind == RecordingKind::AgentNew || kind == RecordingKind::AgentRefine) return std::string("assistant");
  logger()->warn("Ignoring Assistant session override for toggle start without a staged Agent kind");
  return std::nullopt;
}

bool is_plain_dictation_start(const StartRequest& request) {
  const bool plain_type = !request.recording_type || *request.recording_type == "dictation" ||
                          *request.recording_type == "push-to-talk";
  return plain_type && !core::ascii_iequals(request.llm_mode, "assistant");
}

std::expected<void, StartFailure> start_recording(const SurfaceEnvironment& env, const StartRequest& request,
                                                  std::optional<capture_jobs::WorkLease> reservation) {
  auto state = env.state.lock();
  if (!state) {
    auto gone = state_gone(kRecordingStartFailed);
    return std::unexpected(StartFailure{{RecordingErrorKind::Internal, gone.message}, gone});
  }
  const bool caller_reserved = reservation.has_value();
  if (auto blocked = start_contention(*state, caller_reserved)) return busy(std::move(*blocked));

  if (!reservation) {
    const auto kind = is_plain_dictation_start(request) ? capture_jobs::CaptureJobKind::Dictation
                                                        : capture_jobs::CaptureJobKind::Assistant;
    auto gate = prepared_reply::dictation::lock_capture(env.runtime->clock());
    if (!gate) return busy(CommandErrorPayload::make(kCaptureContentionBlocked, gate.error().message));
    auto reserved = state->reserve_capture_job(kind);
    gate->reset();  // the gate covers the reservation only
    if (!reserved)
      return busy(CommandErrorPayload::make(kCaptureContentionBlocked, reserved.error().message));
    reservation = std::move(*reserved);
  }
  if (auto blocked = start_contention(*state, caller_reserved)) return busy(std::move(*blocked));

  state->dictation.active_capture_lease.set(*reservation);
  RecordingStartLease lease(*state, *reservation);
  reservation.reset();

  if (env.record_source_app) env.record_source_app("recording-start");
  StartEnvironment start_env{env.app, state, env.start_services, env.runtime};
  auto started = commands::recording::start_recording(start_env, request);
  if (!started) {
    auto payload = CommandErrorPayload::make(kRecordingStartFailed, started.error().message);
    return std::unexpected(StartFailure{std::move(started.error()), std::move(payload)});
  }
  if (state->session.recording_session_id->load() != 0) lease.commit();
  return {};
}

std::expected<void, CommandErrorPayload> handle_toggle_start_recording(const SurfaceEnvironment& env,
                                                                       hotkeys::ToggleStartRequest request) {
  auto state = env.state.lock();
  if (!state) return std::unexpected(state_gone(kRecordingToggleStartFailed));
  if (auto blocked = capture_contention_error(*state)) return std::unexpected(*blocked);
  if (!env.toggle_start)
    return std::unexpected(CommandErrorPayload::make(kRecordingToggleStartFailed,
                                                     "The hotkey start flow is not available in this build"));
  request.llm_override = resolve_toggle_start_llm_override(*state);
  state.reset();  // the flow reaches the state through its own services
  auto started = hotkeys::run_hotkey_start_flow(*env.toggle_start, request);
  if (!started)
    return std::unexpected(CommandErrorPayload::make(kRecordingToggleStartFailed, started.error().message));
  return {};
}

std::expected<ToggleStopRecordingResponse, CommandErrorPayload> handle_toggle_stop_recording(
    const SurfaceEnvironment& env, std::optional<ToggleTriggerMode> trigger_mode) {
  if (!env.toggle_stop)
    return std::unexpected(CommandErrorPayload::make(kRecordingToggleStopFailed,
                                                     "The hotkey stop flow is not available in this build"));
  auto stopped = hotkeys::handle_toggle_stop_recording(*env.toggle_stop, trigger_mode);
  if (!stopped)
    return std::unexpected(CommandErrorPayload::make(kRecordingToggleStopFailed, stopped.error().message));
  return std::move(*stopped);
}

std::expected<std::optional<ToggleTriggerMode>, RecordingError> parse_trigger_mode(const core::Json& args,
                                                                                   std::string_view command) {
  auto text = TIVRO_TRY(argument<std::optional<std::string>>(command, "triggerMode", args));
  if (!text) return std::optional<ToggleTriggerMode>{};
  for (auto mode : {ToggleTriggerMode::Hold, ToggleTriggerMode::HandsFree})
    if (*text == trigger_text(mode)) return std::optional(mode);
  return core::fail(RecordingErrorKind::InvalidRequest,
                    detail::invalid_arg(command, "triggerMode",
                                        "expected \"hands-free\" or \"hold\", found \"" + *text + "\""));
}

std::expected<hotkeys::ToggleStartRequest, RecordingError> parse_toggle_start_request(
    const core::Json& args) {
  constexpr std::string_view cmd = "handle_toggle_start_recording";
  using OptText = std::optional<std::string>;
  hotkeys::ToggleStartRequest r;
  r.profile_override = TIVRO_TRY(argument<OptText>(cmd, "profileOverride", args));
  r.model_override = TIVRO_TRY(argument<OptText>(cmd, "modelOverride", args));
  r.languages = TIVRO_TRY(argument<std::optional<std::vector<std::string>>>(cmd, "languages", args));
  r.quality_override = TIVRO_TRY(argument<OptText>(cmd, "qualityOverride", args));
  r.translate_target_language = TIVRO_TRY(argument<OptText>(cmd, "translateTargetLanguage", args));
  r.trigger_mode = TIVRO_TRY(parse_trigger_mode(args, cmd));
  r.onboarding_active = TIVRO_TRY(argument<std::optional<bool>>(cmd, "onboardingActive", args));
  r.prefer_internal_target = TIVRO_TRY(argument<std::optional<bool>>(cmd, "preferInternalTarget", args));
  r.include_call_audio = TIVRO_TRY(argument<std::optional<bool>>(cmd, "includeCallAudio", args));
  r.call_app_bundle_id = TIVRO_TRY(argument<OptText>(cmd, "callAppBundleId", args));
  r.call_app_process_id = TIVRO_TRY(argument<std::optional<std::int32_t>>(cmd, "callAppProcessId", args));
  return r;
}

void register_recording_commands(CommandTable& table, std::shared_ptr<const SurfaceEnvironment> env) {
  table.add_runner(CommandKind::Async, "start_recording",
                   [env](const CallerContext&, const core::Json& args) -> CommandOutcome {
                     auto request = parse_start_request(args.is_null() ? core::Json::object() : args);
                     if (!request) return std::unexpected(CommandError{request.error().message});
                     auto started = start_recording(*env, *request, std::nullopt);
                     if (!started) return std::unexpected(CommandError{started.error().payload});
                     return core::Json(nullptr);
                   });
  table.add_runner(CommandKind::Async, "handle_toggle_start_recording",
                   [env](const CallerContext&, const core::Json& args) -> CommandOutcome {
                     auto request = parse_toggle_start_request(args);
                     if (!request) return std::unexpected(CommandError{request.error().message});
                     auto started = handle_toggle_start_recording(*env, std::move(*request));
                     if (!started) return std::unexpected(CommandError{started.error()});
                     return core::Json(nullptr);
                   });
  table.add_runner(CommandKind::Async, "handle_toggle_stop_recording",
                   [env](const CallerContext&, const core::Json& args) -> CommandOutcome {
                     auto trigger = parse_trigger_mode(args, "handle_toggle_stop_recording");
                     if (!trigger) return std::unexpected(CommandError{trigger.error().message});
                     auto stopped = handle_toggle_stop_recording(*env, *trigger);
                     if (!stopped) return std::unexpected(CommandError{stopped.error()});
                     return to_json(*stopped);
                   });
}

}  // namespace tivro::commands::recording::command_surface
