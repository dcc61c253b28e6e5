#include "app/commands/recording/start/policy.h"

#include <algorithm>

#include "core/ascii.h"

namespace tivro::commands::recording {

std::optional<std::string> microphone_start_refusal(std::string_view status, bool running_in_app_bundle) {
  if (status == "denied") return "Permission denied: microphone access is off.";
  if (status == "restricted") return "Permission denied: microphone access is restricted.";
  if (status == "unknown" && running_in_app_bundle)
    return "Permission denied: microphone access has not been allowed yet.";
  return std::nullopt;
}

bool resolved_device_matches_request(const std::optional<std::string>& requested_name,
                                     const std::optional<std::string>& requested_uid,
                                     const std::optional<std::string>& resolved_name,
                                     const std::optional<std::string>& resolved_uid) {
  if (requested_uid) return resolved_uid && *resolved_uid == *requested_uid;
  if (requested_name) return resolved_name && core::ascii_iequals(*resolved_name, *requested_name);
  return true;
}

RecordingAudioPipeline resolve_recording_audio_pipeline(const std::optional<std::string>& recording_type,
                                                        const std::optional<std::string>& trigger_mode) {
  if (!recording_type) return RecordingAudioPipeline::Other;
  if (core::ascii_iequals(*recording_type, "meeting")) return RecordingAudioPipeline::Meeting;
  if (core::ascii_iequals(*recording_type, "push-to-talk") && trigger_mode && *trigger_mode == "hold")
    return RecordingAudioPipeline::PushToTalkDefaultRoute;
  return RecordingAudioPipeline::Other;
}

std::string_view recording_audio_pipeline_name(RecordingAudioPipeline pipeline) {
  switch (pipeline) {
    case RecordingAudioPipeline::Meeting:
      return "meeting";
    case RecordingAudioPipeline::PushToTalkDefaultRoute:
      return "push_to_talk_default_route";
    case RecordingAudioPipeline::PushToTalkExplicitHeadset:
      return "push_to_talk_explicit_headset";
    case RecordingAudioPipeline::Other:
      break;
  }
  return "other";
}

bool capture_channel_policy_is_strongest(const std::optional<audio::macos::InputTransport>& transport) {
  return transport && transport->kind == audio::macos::InputTransportKind::BuiltIn;
}

std::string_view capture_channel_policy(const std::optional<audio::macos::InputTransport>& transport) {
  return capture_channel_policy_is_strongest(transport) ? "strongest_channel"
                                                        : "adaptive_average_with_strongest_fallback";
}

std::string_view input_transport_name(const std::optional<audio::macos::InputTransport>& transport) {
  return transport ? audio::macos::as_str(transport->kind) : "unknown";
}

bool should_apply_backend_startup_mask(bool overlay_sounds_on,
                                       const std::optional<std::string>& recording_type) {
  if (!overlay_sounds_on) return false;
  if (!recording_type) return true;
  return !core::ascii_iequals(*recording_type, "push-to-talk") &&
         !core::ascii_iequals(*recording_type, "quick-transcript");
}

}  // namespace tivro::commands::recording
