#pragma once
// The two local model tiers (standard and high), the switches that steer the choice, and whether
// this machine may use the high tier now (route eligibility) or download it (install eligibility):
// memory thresholds, a start-up stabilisation period, a cool-down after a failure, free disk.
// The cool-down and stabilisation state are one per process, each behind its own mutex.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace tivro::commands::llm {

enum class LocalLlmTier : std::uint8_t { Standard = 0, High = 1 };

inline constexpr std::string_view kStandardModelId = "qwen3-4b-instruct-2507-q4_k_m";
inline constexpr std::string_view kHighModelId = "qwen3p5-4b-instruct-q4_k_m";

std::string_view tier_model_id(LocalLlmTier tier);
std::string_view tier_log_name(LocalLlmTier tier);  // "standard_4b", "high_qwen3p5_4b"
std::optional<LocalLlmTier> local_tier_for_model_id(std::string_view model_id);

struct MemoryInfo {
  std::uint64_t total_mb = 0;
  std::uint64_t available_mb = 0;
  double used_percent = 0;
};

struct LocalLlmRoute {
  std::string reason;
  std::optional<std::string> model_id;
  std::optional<std::string> requested_draft;
  LocalLlmTier tier = LocalLlmTier::Standard;
  bool operator==(const LocalLlmRoute&) const = default;
};

struct HighTierEligibility {
  bool route_eligible = false;
  std::string route_reason;
  bool install_eligible = false;
  std::string install_reason;
};

struct Decision {
  bool eligible = false;
  std::string reason;
  bool operator==(const Decision&) const = default;
};

// Switch readers (read at every use).
bool is_high_tier_forced_enabled();
bool is_standard_tier_forced();
bool high_tier_enabled();
bool high_tier_install_enabled();
std::uint64_t high_tier_cooldown_secs();
std::uint64_t high_tier_min_free_disk_mb();
bool high_tier_startup_stabilization_enabled();
std::uint64_t stabilization_min_secs();
std::uint64_t stabilization_required_passes();
std::uint64_t stabilization_pass_interval_secs();
bool speed_guard_enabled();
std::uint64_t speed_guard_startup_samples_per_tier();
std::uint64_t speed_guard_min_input_chars();

// The per-process tier state: the cool-down deadline and the start-up stabilisation.
class TierState {
 public:
  explicit TierState(core::Clock& clock);
  core::Clock& clock() const { return clock_; }

  Decision high_tier_route_eligibility(const std::optional<MemoryInfo>& memory, bool apple_silicon);
  Decision apply_high_tier_startup_stabilization(Decision input, bool apply);
  void reset_high_tier_startup_stabilization();
  void set_high_tier_cooldown(const std::string& reason);
  std::optional<core::Clock::time_point> cooldown_deadline() const;
  HighTierEligibility eligibility_with_inputs(const std::optional<MemoryInfo>& memory, bool apple_silicon,
                                              bool disk_known, std::uint64_t free_mb,
                                              bool apply_stabilization);

 private:
  core::Clock& clock_;
  mutable std::mutex cooldown_mutex_;
  std::optional<core::Clock::time_point> cooldown_until_;
  std::mutex stabilization_mutex_;
  core::Clock::time_point started_;
  std::optional<core::Clock::time_point> last_pass_;
  std::uint64_t passes_ = 0;
  bool complete_ = false;
};

// The process's tier state on the system clock.
TierState& tier_state();

struct DiskHeadroom {
  bool known = false;
  std::uint64_t free_mb = 0;
};
// Free space of the file system holding `models_dir` (or its nearest existing ancestor).
DiskHeadroom local_llm_disk_headroom_mb(const std::filesystem::path& models_dir);

bool should_block_manual_high_tier_download(std::string_view model_id,
                                            const HighTierEligibility& eligibility);
std::string high_tier_route_unavailable_message(std::string_view reason);
std::string high_tier_install_unavailable_message(std::string_view reason, bool disk_known,
                                                  std::uint64_t free_mb);

}  // namespace tivro::commands::llm
