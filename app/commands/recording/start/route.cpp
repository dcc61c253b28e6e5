#include "app/commands/recording/start/route.h"

#include "app/commands/recording/start/policy.h"
#include "app/commands/recording/stop/emphasis.h"
#include "app/commands/recording/stop/language_mode.h"
#include "app/state/app_state.h"
#include "core/ascii.h"

namespace tivro::commands::recording {

RegionalRouteFlags RegionalRouteFlags::from_environment() {
  return RegionalRouteFlags{
      feature_flags::regional_dictation_enabled(), feature_flags::regional_dictation_mode(),
      feature_flags::regional_dictation_endpoint_set(), feature_flags::mac_cloud_route_override()};
}

std::uint8_t local_asr_family(std::string_view model,
                              const std::optional<CleanDuringRecordingEngineConfig>& engine_config) {
  const auto lower = core::ascii_lower(model);
  if (lower == "parakeet-ctc-0.6b-zh-cn-coreml") return 1;
  if (lower.find("parakeet") != std::string::npos) return 0;
  if (lower.find("nemotron") != std::string::npos || lower.find("nemo-tron") != std::string::npos) return 2;
  if (lower.find("whisper") != std::string::npos) return 3;
  if (engine_config && core::ascii_iequals(engine_config->model_id, model)) {
    static constexpr std::uint8_t kFamilyOfKind[] = {3, 4, 4, 4, 0, 2};
    if (engine_config->engine_kind < std::size(kFamilyOfKind))
      return kFamilyOfKind[engine_config->engine_kind];
  }
  return 4;
}

bool recording_type_requests_cloud_accel_asr(const std::optional<std::string>& recording_type) {
  return recording_type && core::ascii_iequals(*recording_type, "professional-note");
}

bool llm_mode_requests_cloud_accel_cleanup(bool llm_enabled, bool wording_kept, std::string_view mode) {
  if (!llm_enabled || wording_kept) return false;
  const auto m = normalized_mode(mode);
  return m == "clean" || m == "message" || m == "email" || m == "translate" || m == "note";
}

bool llm_session_needs(bool llm_enabled, std::string_view mode, bool auto_mode) {
  if (!llm_enabled) return false;
  if (auto_mode) return true;
  return !core::ascii_iequals(mode, "none");
}

StartCloudAccelerationRouteContext start_cloud_acceleration_route_context(const RouteInputs& in) {
  StartCloudAccelerationRouteContext ctx;
  ctx.engine_config = in.engine_config;
  ctx.cloud_acceleration_enabled = in.cloud_acceleration_enabled;
  ctx.normal_dictation_recording = !in.recording_type || !core::ascii_iequals(*in.recording_type, "meeting");
  ctx.regional_dictation_enabled = in.flags.regional_dictation_enabled;
  ctx.regional_full_route = in.flags.regional_full_route;
  ctx.regional_endpoint_set = in.flags.regional_endpoint_set;
  ctx.route_override = in.flags.route_override;
  ctx.local_asr_family = local_asr_family(in.model, in.engine_config);
  ctx.wording_kept = in.keep_my_wording && !core::ascii_iequals(in.mode, "none");
  ctx.professional_note_requested = recording_type_requests_cloud_accel_asr(in.recording_type);
  ctx.cleanup_requested = llm_mode_requests_cloud_accel_cleanup(in.llm_enabled, ctx.wording_kept, in.mode);
  ctx.cloud_acceleration_requested = ctx.professional_note_requested || ctx.cleanup_requested;
  ctx.assistant_requested = core::ascii_iequals(in.mode, "assistant") && in.assistant_allowed;
  return ctx;
}

StartCloudAccelerationRouteContext current_start_cloud_acceleration_route_context(
    const AppState& state, std::string_view model, const std::optional<std::string>& recording_type,
    bool llm_enabled, std::string_view mode, bool assistant_allowed,
    const std::optional<CleanDuringRecordingEngineConfig>& engine_config, const RegionalRouteFlags& flags) {
  return start_cloud_acceleration_route_context(
      RouteInputs{std::string(model), recording_type, llm_enabled, std::string(mode), assistant_allowed,
                  state.services.cloud_transcription_switch->load(),
                  state.llm.keep_my_wording_enabled->load(), engine_config, flags});
}

std::uint8_t start_cloud_acceleration_route_hint(const StartCloudAccelerationRouteContext& ctx) {
  using feature_flags::CloudRouteOverride;
  if (!ctx.cloud_acceleration_enabled) return kRouteLocal;
  const bool regional_normal = ctx.normal_dictation_recording && ctx.regional_dictation_enabled;
  if (ctx.cloud_acceleration_requested ? !regional_normal : !(ctx.assistant_requested && regional_normal))
    return kRouteLocal;
  if (ctx.route_override == CloudRouteOverride::Local) return kRouteLocal;
  if (ctx.route_override == CloudRouteOverride::CleanupOnly)
    return ctx.regional_endpoint_set ? kRouteCleanupInCloud : kRouteLocal;
  if (ctx.regional_full_route && ctx.regional_endpoint_set) return kRouteFullCloud;
  if (ctx.assistant_requested && ctx.regional_endpoint_set) return kRouteCleanupInCloud;
  return kRouteLocal;
}

LocalRouteWarmupFlags local_route_warmup_flags(std::uint8_t /*platform*/, std::uint8_t hint,
                                               bool /*cloud_transcription_active*/, bool local_llm_blocked,
                                               bool local_runtime_unusable) {
  // On the desktop a full-cloud route warms nothing locally; the cloud flag changes nothing else here.
  if (hint == kRouteFullCloud) return {};
  return LocalRouteWarmupFlags{!local_llm_blocked, !local_llm_blocked, !local_runtime_unusable};
}

StartTranscriptionRouteDecision start_transcription_route_decision(std::uint8_t platform, std::uint8_t hint,
                                                                   bool /*allow_unconditionally*/,
                                                                   bool force_cloud_llm,
                                                                   bool /*local_fallback_exists*/) {
  StartTranscriptionRouteDecision d;
  d.allowed = true;
  d.cloud_transcription_at_start = hint == kRouteFullCloud;
  d.warmup = local_route_warmup_flags(platform, hint, d.cloud_transcription_at_start, force_cloud_llm, false);
  return d;
}

std::optional<std::string> preview_language_hint(std::string_view profile,
                                                 const std::vector<std::string>& session_languages) {
  if (session_languages.size() == 1) return session_languages.front();
  if (core::ascii_iequals(profile, "auto")) return std::nullopt;
  return normalize_lang_tag(profile);
}

}  // namespace tivro::commands::recording
