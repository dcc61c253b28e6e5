#include "app/commands/llm/tiers.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include "app/llm/env_values.h"
#include "core/log.h"

namespace tivro::commands::llm {

namespace env = tivro::llm::env;

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::llm");

bool flag_or(const char* name, bool fallback) {
  return env::flag(name).value_or(fallback);
}

std::uint64_t number_or(const char* name, std::uint64_t fallback, bool zero_is_unset) {
  auto v = env::u64(name);
  if (!v || (zero_is_unset && *v == 0)) return fallback;
  return *v;
}

// The longest cool-down that is honoured: a larger value would overflow the deadline.
constexpr std::uint64_t kMaxCooldownSecs = 365ULL * 24 * 3600;

}  // namespace

std::string_view tier_model_id(LocalLlmTier tier) {
  return tier == LocalLlmTier::High ? kHighModelId : kStandardModelId;
}

std::string_view tier_log_name(LocalLlmTier tier) {
  return tier == LocalLlmTier::High ? "high_qwen3p5_4b" : "standard_4b";
}

std::optional<LocalLlmTier> local_tier_for_model_id(std::string_view model_id) {
  if (model_id == kStandardModelId) return LocalLlmTier::Standard;
  if (model_id == kHighModelId) return LocalLlmTier::High;
  return std::nullopt;
}

bool is_high_tier_forced_enabled() {
  return flag_or("TIVRO_LLM_FORCE_HIGH_TIER", false);
}
bool is_standard_tier_forced() {
  return flag_or("TIVRO_LLM_FORCE_STANDARD_4B", false);
}
bool high_tier_enabled() {
  return flag_or("TIVRO_LLM_HIGH_TIER_ENABLED", true);
}
bool high_tier_install_enabled() {
  return flag_or("TIVRO_LLM_HIGH_TIER_INSTALL_ENABLED", true);
}
std::uint64_t high_tier_cooldown_secs() {
  return number_or("TIVRO_LLM_HIGH_TIER_COOLDOWN_SECS", 1800, false);
}
std::uint64_t high_tier_min_free_disk_mb() {
  return number_or("TIVRO_LLM_HIGH_TIER_MIN_FREE_DISK_MB", 15360, true);
}
bool high_tier_startup_stabilization_enabled() {
  return flag_or("TIVRO_LLM_HIGH_TIER_STARTUP_STABILIZATION_ENABLED", true);
}
std::uint64_t stabilization_min_secs() {
  return number_or("TIVRO_LLM_HIGH_TIER_STARTUP_STABILIZATION_MIN_SECS", 75, true);
}
std::uint64_t stabilization_required_passes() {
  return std::min<std::uint64_t>(
      number_or("TIVRO_LLM_HIGH_TIER_STARTUP_STABILIZATION_REQUIRED_PASSES", 2, true), 6);
}
std::uint64_t stabilization_pass_interval_secs() {
  return std::min<std::uint64_t>(
      number_or("TIVRO_LLM_HIGH_TIER_STARTUP_STABILIZATION_PASS_INTERVAL_SECS", 2, true), 30);
}
bool speed_guard_enabled() {
  return flag_or("TIVRO_LLM_HIGH_TIER_SPEED_GUARD_ENABLED", true);
}
std::uint64_t speed_guard_startup_samples_per_tier() {
  return std::min<std::uint64_t>(
      number_or("TIVRO_LLM_HIGH_TIER_SPEED_GUARD_STARTUP_SAMPLES_PER_TIER", 3, true), 6);
}
std::uint64_t speed_guard_min_input_chars() {
  return number_or("TIVRO_LLM_HIGH_TIER_SPEED_GUARD_MIN_INPUT_CHARS", 120, true);
}

TierState::TierState(core::Clock& clock) : clock_(clock), started_(clock.now()) {}

Decision TierState::high_tier_route_eligibility(const std::optional<MemoryInfo>& memory, bool apple_silicon) {
  if (is_standard_tier_forced()) return {false, "forced_standard"};
  if (is_high_tier_forced_enabled()) return {true, "forced_high_tier"};
  if (!high_tier_enabled()) return {false, "high_tier_disabled"};
  {
    auto now = clock_.now();
    std::lock_guard lock(cooldown_mutex_);
    if (cooldown_until_) {
      if (now < *cooldown_until_) return {false, "high_tier_cooldown_active"};
      cooldown_until_.reset();
    }
  }
  if (!apple_silicon) return {false, "non_apple_silicon"};
  if (!memory) {
    reset_high_tier_startup_stabilization();
    return {false, "no_memory_metrics"};
  }
  if (memory->total_mb < 16384) {
    reset_high_tier_startup_stabilization();
    return {false, "total_ram_below_threshold"};
  }
  if (memory->available_mb < 3072) {
    reset_high_tier_startup_stabilization();
    return {false, "available_ram_below_threshold"};
  }
  return {true, "sufficient_headroom"};
}

Decision TierState::apply_high_tier_startup_stabilization(Decision input, bool apply) {
  if (!input.eligible || !apply || input.reason == "forced_high_tier" ||
      !high_tier_startup_stabilization_enabled()) {
    return input;
  }
  auto min_secs = stabilization_min_secs();
  auto required = stabilization_required_passes();
  auto interval = std::chrono::seconds(stabilization_pass_interval_secs());
  auto now = clock_.now();
  std::lock_guard lock(stabilization_mutex_);
  if (complete_) return input;
  bool counted = false;
  if (!last_pass_ || now - *last_pass_ >= interval) {
    passes_ = std::min(required, passes_ + 1);
    last_pass_ = now;
    counted = true;
  }
  auto uptime =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - started_).count());
  if (uptime < min_secs || passes_ < required) {
    if (counted) {
      logger()->info(
          "LLM high-tier startup stabilization pending (uptime_secs={}, required_uptime_secs={}, "
          "required_passes={}, "
          "observed_passes={})",
          uptime, min_secs, required, passes_);
    }
    return {false, "startup_stabilizing"};
  }
  complete_ = true;
  logger()->info(
      "LLM high-tier startup stabilization complete (uptime_secs={}, required_passes={}, observed_passes={})",
      uptime, required, passes_);
  return input;
}

void TierState::reset_high_tier_startup_stabilization() {
  if (!high_tier_startup_stabilization_enabled()) return;
  std::lock_guard lock(stabilization_mutex_);
  if (!complete_ && passes_ > 0) {
    passes_ = 0;
    last_pass_.reset();
  }
}

void TierState::set_high_tier_cooldown(const std::string& reason) {
  auto secs = high_tier_cooldown_secs();
  {
    std::lock_guard lock(cooldown_mutex_);
    cooldown_until_ = clock_.now() + std::chrono::seconds(std::min(secs, kMaxCooldownSecs));
  }
  logger()->warn("LLM high tier cooling down; routing to standard model (reason={}, cooldown_secs={})",
                 reason, secs);
}

std::optional<core::Clock::time_point> TierState::cooldown_deadline() const {
  std::lock_guard lock(cooldown_mutex_);
  return cooldown_until_;
}

HighTierEligibility TierState::eligibility_with_inputs(const std::optional<MemoryInfo>& memory,
                                                       bool apple_silicon, bool disk_known,
                                                       std::uint64_t free_mb, bool apply_stabilization) {
  Decision route = high_tier_route_eligibility(memory, apple_silicon);
  Decision stabilised = apply_high_tier_startup_stabilization(route, apply_stabilization);
  HighTierEligibility out;
  out.route_eligible = stabilised.eligible;
  out.route_reason = stabilised.reason;
  if (!route.eligible) {
    out.install_eligible = false;
    out.install_reason = route.reason;
  } else if (route.reason == "forced_high_tier") {
    out.install_eligible = true;
    out.install_reason = "forced_high_tier";
  } else if (!high_tier_install_enabled()) {
    out.install_reason = "high_tier_install_disabled";
  } else if (!disk_known) {
    out.install_reason = "disk_space_unknown";
  } else if (free_mb < high_tier_min_free_disk_mb()) {
    out.install_reason = "disk_below_install_threshold";
  } else {
    out.install_eligible = true;
    out.install_reason = "disk_ok";
  }
  return out;
}

TierState& tier_state() {
  static auto* state = new TierState(core::system_clock());
  return *state;
}

DiskHeadroom local_llm_disk_headroom_mb(const std::filesystem::path& models_dir) {
  std::filesystem::path probe = models_dir;
  std::error_code ec;
  while (!probe.empty() && !std::filesystem::exists(probe, ec) && probe.has_parent_path() &&
         probe.parent_path() != probe) {
    probe = probe.parent_path();
  }
  if (!std::filesystem::exists(probe, ec)) probe = models_dir;
  struct statvfs st {};
  if (::statvfs(probe.c_str(), &st) == 0) {
    std::uint64_t bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (bytes != 0) return {true, bytes >> 20};
  }
  logger()->warn("Could not determine free disk space for local LLM models (probe_path={})", probe.string());
  return {};
}

bool should_block_manual_high_tier_download(std::string_view model_id,
                                            const HighTierEligibility& eligibility) {
  return model_id == kHighModelId && !eligibility.install_eligible;
}

std::string high_tier_route_unavailable_message(std::string_view reason) {
  if (reason == "non_apple_silicon") return "Qwen3.5 4B currently runs on Apple silicon Macs only.";
  if (reason == "total_ram_below_threshold" || reason == "available_ram_below_threshold" ||
      reason == "memory_pressure_high") {
    return "This Mac needs more free memory before Qwen3.5 4B can run.";
  }
  if (reason == "no_memory_metrics" || reason == "startup_stabilizing") {
    return "Tivro is still checking this Mac for Qwen3.5 4B. Please try again shortly.";
  }
  if (reason == "high_tier_disabled" || reason == "forced_standard") {
    return "Qwen3.5 4B is currently turned off on this device.";
  }
  if (reason == "high_tier_cooldown_active") {
    return "Qwen3.5 4B is temporarily paused after a startup issue. Please try again in a few minutes.";
  }
  return "That model isn't available on this computer right now.";
}

std::string high_tier_install_unavailable_message(std::string_view reason, bool disk_known,
                                                  std::uint64_t free_mb) {
  if (reason == "disk_below_install_threshold") {
    return fmt::format(
        "Qwen3.5 4B needs at least {:.0f} GB of free storage. Please free up space and try again.",
        static_cast<double>(high_tier_min_free_disk_mb()) / 1024.0);
  }
  if (reason == "disk_space_unknown") {
    if (!disk_known) return "Tivro couldn't verify free storage yet. Please try again shortly.";
    return fmt::format(
        "Tivro detected about {:.1f} GB free but couldn't verify installation storage yet. Please try again "
        "shortly.",
        static_cast<double>(free_mb) / 1024.0);
  }
  return high_tier_route_unavailable_message(reason);
}

}  // namespace tivro::commands::llm
