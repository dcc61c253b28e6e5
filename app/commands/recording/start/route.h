#pragma once
// Where a dictation is recognised and cleaned up: all on the device (route hint 0), clean-up in the
// cloud only (1), or recognition and clean-up in the cloud from the first sample (2). Pure decisions
// over a snapshot of the settings taken once per start; nothing here changes state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/feature_flags.h"

namespace tivro {
class AppState;
}

namespace tivro::commands::recording {

inline constexpr std::uint8_t kRouteLocal = 0;
inline constexpr std::uint8_t kRouteCleanupInCloud = 1;
inline constexpr std::uint8_t kRouteFullCloud = 2;
inline constexpr std::uint8_t kDesktopPlatform = 1;
inline constexpr std::string_view kRoutePolicyVersion = "desktop-cloud-accel-regional-first-v3";

// The engine set up for clean-up during the recording; its kind is the declared order of the engine
// kinds (0 to 5).
struct CleanDuringRecordingEngineConfig {
  std::string model_id;
  std::uint8_t engine_kind = 0;
};

// The process-wide regional switches (read from the environment by feature_flags).
struct RegionalRouteFlags {
  bool regional_dictation_enabled = true;
  bool regional_full_route = true;
  bool regional_endpoint_set = true;
  feature_flags::CloudRouteOverride route_override = feature_flags::CloudRouteOverride::Auto;

  static RegionalRouteFlags from_environment();
};

struct StartCloudAccelerationRouteContext {
  std::optional<CleanDuringRecordingEngineConfig> engine_config;
  bool cloud_acceleration_enabled = false;
  bool normal_dictation_recording = true;
  bool regional_dictation_enabled = true;
  bool regional_full_route = true;
  bool regional_endpoint_set = true;
  bool cloud_asr_in_cooldown = false;
  bool cloud_cleanup_in_cooldown = false;
  bool cloud_acceleration_requested = false;
  bool assistant_requested = false;
  feature_flags::CloudRouteOverride route_override = feature_flags::CloudRouteOverride::Auto;
  std::uint8_t platform = kDesktopPlatform;
  std::uint8_t local_asr_family = 4;
  bool wording_kept = false;
  bool professional_note_requested = false;
  bool cleanup_requested = false;
};

struct LocalRouteWarmupFlags {
  bool local_prewarm_now = false;
  bool local_preview_prefill = false;
  bool local_speech_warmup = false;
  bool operator==(const LocalRouteWarmupFlags&) const = default;
};

struct StartTranscriptionRouteDecision {
  bool allowed = true;
  bool cloud_transcription_at_start = false;
  LocalRouteWarmupFlags warmup;
};

// 0 Parakeet, 1 the Mandarin CTC Parakeet, 2 Nemotron, 3 Whisper, 4 other; an engine configured for
// this very model decides when the name does not.
std::uint8_t local_asr_family(std::string_view model,
                              const std::optional<CleanDuringRecordingEngineConfig>& engine_config);

bool recording_type_requests_cloud_accel_asr(const std::optional<std::string>& recording_type);
bool llm_mode_requests_cloud_accel_cleanup(bool llm_enabled, bool wording_kept, std::string_view mode);
// Whether the recording needs the language model: never with the flag off; always in automatic mode;
// otherwise for every mode but "none".
bool llm_session_needs(bool llm_enabled, std::string_view mode, bool auto_mode);

// The context from explicit inputs (the state-reading overload below gathers them).
struct RouteInputs {
  std::string model;
  std::optional<std::string> recording_type;
  bool llm_enabled = false;
  std::string mode;
  bool assistant_allowed = false;
  bool cloud_acceleration_enabled = false;
  bool keep_my_wording = false;
  std::optional<CleanDuringRecordingEngineConfig> engine_config;
  RegionalRouteFlags flags;
};
StartCloudAccelerationRouteContext start_cloud_acceleration_route_context(const RouteInputs& in);
// Reads the cloud-acceleration and keep-my-wording switches of the state once each.
StartCloudAccelerationRouteContext current_start_cloud_acceleration_route_context(
    const AppState& state, std::string_view model, const std::optional<std::string>& recording_type,
    bool llm_enabled, std::string_view mode, bool assistant_allowed,
    const std::optional<CleanDuringRecordingEngineConfig>& engine_config, const RegionalRouteFlags& flags);

std::uint8_t start_cloud_acceleration_route_hint(const StartCloudAccelerationRouteContext& ctx);

LocalRouteWarmupFlags local_route_warmup_flags(std::uint8_t platform, std::uint8_t hint,
                                               bool cloud_transcription_active, bool local_llm_blocked,
                                               bool local_runtime_unusable);

StartTranscriptionRouteDecision start_transcription_route_decision(std::uint8_t platform, std::uint8_t hint,
                                                                   bool allow_unconditionally,
                                                                   bool force_cloud_llm,
                                                                   bool local_fallback_exists);

// The one session language when there is exactly one; none for the profile "auto"; else the profile.
std::optional<std::string> preview_language_hint(std::string_view profile,
                                                 const std::vector<std::string>& session_languages);

}  // namespace tivro::commands::recording
