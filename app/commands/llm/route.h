#pragma once
// Which local model serves a request or a recording session: the base route from eligibility and
// the downloaded files, the route of one request (which may be a speed-guard startup sample), and
// the route pinned for a session.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/llm/speed_guard.h"
#include "app/commands/llm/tiers.h"
#include "app/llm/types.h"

namespace tivro::commands::llm {

// A running calibration run; releasing the handle ends it.
struct CalibrationRunGuard {
  CalibrationIdentity identity;
  std::shared_ptr<void> hold;
};

// What route resolution reads from the application state and the machine.
struct RouteEnvironment {
  std::filesystem::path models_dir;
  std::function<bool()> cloud_acceleration = [] { return false; };
  std::function<bool()> onboarding_recording = [] { return false; };
  std::function<bool()> apple_silicon = [] { return false; };
  // Granted run, or the identity of the run that is active.
  std::function<std::expected<CalibrationRunGuard, CalibrationIdentity>(const std::string& phase)>
      try_begin_calibration_run;
  TierState* tiers = nullptr;           // default: the process state
  HighTierSpeedGuard* guard = nullptr;  // default: the process guard
};

struct LocalLlmRequestRoute {
  std::optional<CalibrationRunGuard> calibration_run;
  LocalLlmRoute route;
  bool startup_sample = false;
  bool record_sample = false;
};

// <models_dir>/<id>.gguf exists and is larger than 1 MiB.
bool is_llm_model_downloaded(const std::filesystem::path& models_dir, const std::string& model_id);

HighTierEligibility local_llm_high_tier_eligibility(const RouteEnvironment& env,
                                                    const std::optional<MemoryInfo>& memory);
LocalLlmRoute resolve_local_llm_route(const RouteEnvironment& env, const std::optional<MemoryInfo>& memory);
LocalLlmRequestRoute resolve_local_llm_route_for_request(const RouteEnvironment& env,
                                                         const std::optional<MemoryInfo>& memory,
                                                         tivro::llm::RewriteMode mode,
                                                         std::uint64_t input_chars);
LocalLlmRoute resolve_local_llm_route_for_session_pin(const RouteEnvironment& env,
                                                      const std::optional<MemoryInfo>& memory,
                                                      std::string_view mode);
std::optional<std::string> draft_model_for_target_model(const std::string& model_id,
                                                        const std::optional<std::string>& requested_draft);
void log_local_llm_route(const RouteEnvironment& env, std::string_view stage,
                         const std::optional<MemoryInfo>& memory, const LocalLlmRoute& route);

}  // namespace tivro::commands::llm
