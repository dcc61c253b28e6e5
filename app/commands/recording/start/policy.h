#pragma once
// Small pure decisions the dictation start takes about the microphone and the request.

#include <optional>
#include <string>
#include <string_view>

#include "app/audio/macos.h"
#include "app/commands/recording/recording_state.h"

namespace tivro::commands::recording {

// The refusal text for a microphone status ("denied", "restricted", "unknown" inside the application
// bundle); none lets the start go on. The status is compared exactly.
std::optional<std::string> microphone_start_refusal(std::string_view status, bool running_in_app_bundle);

// Whether the device the capture resolved is the one the user asked for (uid exact, name ignoring case).
bool resolved_device_matches_request(const std::optional<std::string>& requested_name,
                                     const std::optional<std::string>& requested_uid,
                                     const std::optional<std::string>& resolved_name,
                                     const std::optional<std::string>& resolved_uid);

RecordingAudioPipeline resolve_recording_audio_pipeline(const std::optional<std::string>& recording_type,
                                                        const std::optional<std::string>& trigger_mode);
std::string_view recording_audio_pipeline_name(RecordingAudioPipeline pipeline);

// Whether the start cue is masked out of the first audio: sounds on and not a low-latency type.
bool should_apply_backend_startup_mask(bool overlay_sounds_on,
                                       const std::optional<std::string>& recording_type);

// The capture mixes a built-in microphone by its strongest channel ("strongest_channel"); any other
// input by the channel average with the strongest channel as fallback.
bool capture_channel_policy_is_strongest(const std::optional<audio::macos::InputTransport>& transport);
std::string_view capture_channel_policy(const std::optional<audio::macos::InputTransport>& transport);
// The transport's name ("unknown" when none is known).
std::string_view input_transport_name(const std::optional<audio::macos::InputTransport>& transport);

}  // namespace tivro::commands::recording
