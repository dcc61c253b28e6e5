#include "app/commands/llm/route.h"

#include "app/llm/env_values.h"
#include "app/llm/sidecar_orchestrator.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::commands::llm {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::llm");

TierState& tiers_of(const RouteEnvironment& env) {
  return env.tiers != nullptr ? *env.tiers : tier_state();
}
HighTierSpeedGuard& guard_of(const RouteEnvironment& env) {
  return env.guard != nullptr ? *env.guard : speed_guard();
}

LocalLlmRoute standard_route(std::string reason) {
  return {std::move(reason), std::string(kStandardModelId), std::nullopt, LocalLlmTier::Standard};
}
LocalLlmRoute high_route(std::string reason) {
  return {std::move(reason), std::string(kHighModelId), std::nullopt, LocalLlmTier::High};
}

}  // namespace

bool is_llm_model_downloaded(const std::filesystem::path& models_dir, const std::string& model_id) {
  if (!tivro::llm::is_valid_model_id(model_id)) return false;
  std::error_code ec;
  auto size = std::filesystem::file_size(models_dir / (model_id + ".gguf"), ec);
  return !ec && size >= 1'048'577;
}

HighTierEligibility local_llm_high_tier_eligibility(const RouteEnvironment& env,
                                                    const std::optional<MemoryInfo>& memory) {
  auto disk = local_llm_disk_headroom_mb(env.models_dir);
  return tiers_of(env).eligibility_with_inputs(memory, env.apple_silicon && env.apple_silicon(), disk.known,
                                               disk.free_mb, true);
}

LocalLlmRoute resolve_local_llm_route(const RouteEnvironment& env, const std::optional<MemoryInfo>& memory) {
  auto e = local_llm_high_tier_eligibility(env, memory);
  bool high = is_llm_model_downloaded(env.models_dir, std::string(kHighModelId));
  bool standard = is_llm_model_downloaded(env.models_dir, std::string(kStandardModelId));
  if (e.route_eligible && high) return high_route(e.route_reason);
  if (standard) return standard_route(e.route_eligible ? "high_models_not_ready" : e.route_reason);
  if (e.route_eligible) return {"high_models_not_downloaded", std::nullopt, std::nullopt, LocalLlmTier::High};
  return {"standard_model_not_downloaded", std::nullopt, std::nullopt, LocalLlmTier::Standard};
}

LocalLlmRequestRoute resolve_local_llm_route_for_request(const RouteEnvironment& env,
                                                         const std::optional<MemoryInfo>& memory,
                                                         tivro::llm::RewriteMode mode,
                                                         std::uint64_t input_chars) {
  LocalLlmRequestRoute out;
  LocalLlmRoute base = resolve_local_llm_route(env, memory);
  out.route = base;
  std::size_t bucket = speed_bucket(input_chars);
  bool standard_downloaded = is_llm_model_downloaded(env.models_dir, std::string(kStandardModelId));
  bool high_downloaded = is_llm_model_downloaded(env.models_dir, std::string(kHighModelId));
  if (env.cloud_acceleration && env.cloud_acceleration() && !is_high_tier_forced_enabled()) {
    if (standard_downloaded) out.route = standard_route("cloud_accel_prefers_standard");
    return out;
  }
  bool eligible = !(env.onboarding_recording && env.onboarding_recording()) && is_sampled_mode(mode) &&
                  input_chars >= speed_guard_min_input_chars();
  if (!speed_guard_enabled() || is_standard_tier_forced() || is_high_tier_forced_enabled()) return out;
  auto& tiers = tiers_of(env);
  auto stabilised = tiers.apply_high_tier_startup_stabilization(
      tiers.high_tier_route_eligibility(memory, env.apple_silicon && env.apple_silicon()), true);
  if (!(standard_downloaded && stabilised.eligible && high_downloaded)) return out;
  std::uint64_t target = speed_guard_startup_samples_per_tier();
  std::optional<LocalLlmTier> sampled;
  guard_of(env).with_state([&](HighTierSpeedGuard::State& s) {
    if (eligible && !s.startup_complete) {
      if (s.startup_standard_samples < target) {
        out.route = standard_route("speed_guard_startup_sample_standard");
        sampled = LocalLlmTier::Standard;
      } else if (s.startup_high_samples < target) {
        out.route = high_route("speed_guard_startup_sample_high");
        sampled = LocalLlmTier::High;
      }
    }
    if (!s.startup_complete && s.startup_standard_samples >= target && s.startup_high_samples >= target) {
      s.startup_complete = true;
      HighTierSpeedGuard::evaluate_bucket(s, bucket, "startup_complete", true);
    }
  });
  if (!sampled) return out;
  std::string phase = *sampled == LocalLlmTier::Standard ? "startup_standard" : "startup_high";
  if (!env.try_begin_calibration_run) {
    out.route = base;
    return out;
  }
  auto run = env.try_begin_calibration_run(phase);
  if (run) {
    logger()->info(
        "Local LLM tier calibration run scheduled (calibration_domain={}, calibration_run_id={}, "
        "calibration_phase={}, route_tier={}, route_reason={}, startup_sample=true)",
        run->identity.domain, run->identity.run_id, run->identity.phase, tier_log_name(out.route.tier),
        out.route.reason);
    out.calibration_run = std::move(*run);
    out.startup_sample = true;
    out.record_sample = true;
  } else {
    logger()->info(
        "Calibration arbitration blocked local LLM tier calibration run "
        "(requested_calibration_domain=local_llm_tier, "
        "requested_phase={}, active_calibration_domain={}, active_calibration_run_id={}, "
        "active_calibration_phase={}, route_tier={}, route_reason={})",
        phase, run.error().domain, run.error().run_id, run.error().phase, tier_log_name(out.route.tier),
        out.route.reason);
    if (out.route.reason.starts_with("speed_guard_startup_sample_")) out.route = base;
  }
  return out;
}

LocalLlmRoute resolve_local_llm_route_for_session_pin(const RouteEnvironment& env,
                                                      const std::optional<MemoryInfo>& memory,
                                                      std::string_view mode) {
  LocalLlmRoute r = resolve_local_llm_route(env, memory);
  bool both = is_llm_model_downloaded(env.models_dir, std::string(kHighModelId)) &&
              is_llm_model_downloaded(env.models_dir, std::string(kStandardModelId));
  if (r.tier != LocalLlmTier::High || !both) return r;
  bool forced_high = is_high_tier_forced_enabled();
  if (env.cloud_acceleration && env.cloud_acceleration() && !forced_high) {
    return standard_route("cloud_accel_prefers_standard");
  }
  std::string m = core::ascii_lower(core::ascii_trim(mode));
  if (!forced_high && (m == "clean" || m == "email" || m == "message")) {
    return standard_route("short_latency_session_pin_default");
  }
  if (forced_high || !speed_guard_enabled()) return r;
  bool demoted = guard_of(env).with_state(
      [](HighTierSpeedGuard::State& s) { return s.startup_complete && s.demoted_for_session; });
  return demoted ? standard_route("speed_guard_demoted_session") : r;
}

std::optional<std::string> draft_model_for_target_model(const std::string& model_id,
                                                        const std::optional<std::string>& requested_draft) {
  if (requested_draft) {
    logger()->warn(
        "Clearing speculative draft because Qwen3.5 high-tier routing is target-only (model_id={}, "
        "requested_draft={})",
        model_id, *requested_draft);
  }
  return std::nullopt;
}

void log_local_llm_route(const RouteEnvironment& env, std::string_view stage,
                         const std::optional<MemoryInfo>& memory, const LocalLlmRoute& route) {
  MemoryInfo m = memory.value_or(MemoryInfo{});
  logger()->info(
      "llm_route_selected (stage={}, tier={}, selected_model={}, draft_model={}, reason={}, total_mb={}, "
      "available_mb={}, used_percent={}, high_tier_downloaded={}, standard_downloaded={})",
      stage, tier_log_name(route.tier), route.model_id.value_or(""), route.requested_draft.value_or(""),
      route.reason, m.total_mb, m.available_mb, m.used_percent,
      is_llm_model_downloaded(env.models_dir, std::string(kHighModelId)),
      is_llm_model_downloaded(env.models_dir, std::string(kStandardModelId)));
}

}  // namespace tivro::commands::llm
