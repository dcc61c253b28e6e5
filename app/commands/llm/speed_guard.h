#pragma once
// Measures how long local clean-up requests take on each tier per 1000 input characters, and per
// input-length bucket demotes the high tier for recording sessions when it is both relatively and
// absolutely slower than the standard tier (with hysteresis). Startup samples of each tier come
// first; later samples are steady-state samples. One guard per process behind one mutex.

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "app/commands/llm/tiers.h"
#include "app/llm/types.h"

namespace tivro::commands::llm {

struct CalibrationIdentity {
  std::string domain;
  std::string run_id;
  std::string phase;
};

std::size_t speed_bucket(std::uint64_t input_chars);  // 0 short, 1 medium, 2 long
std::string_view speed_bucket_name(std::size_t bucket);
bool is_sampled_mode(tivro::llm::RewriteMode mode);
std::uint64_t speed_sample_ms_per_1k(std::uint64_t elapsed_ms, std::uint64_t input_chars);
std::optional<std::uint64_t> speed_guard_p75(const std::deque<std::uint64_t>& window);

class HighTierSpeedGuard {
 public:
  struct State {
    std::array<std::array<std::deque<std::uint64_t>, 3>, 2> windows;  // [tier][bucket]
    std::uint64_t startup_high_samples = 0;
    std::uint64_t startup_standard_samples = 0;
    bool startup_complete = false;
    std::array<bool, 3> demoted{false, false, false};
    bool demoted_for_session = false;
  };

  void record_local_llm_speed_sample(LocalLlmTier tier, std::uint64_t elapsed_ms, std::uint64_t input_chars,
                                     tivro::llm::RewriteMode mode, bool startup_sample, bool success,
                                     const std::optional<CalibrationIdentity>& calibration);

  // Runs `fn(State&)` under the guard's lock (the route uses this).
  template <class F>
  auto with_state(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(state_);
  }

  // Needs the lock held (called from with_state or record).
  static void evaluate_bucket(State& state, std::size_t bucket, const char* source, bool force);

 private:
  std::mutex mutex_;
  State state_;
};

HighTierSpeedGuard& speed_guard();

}  // namespace tivro::commands::llm
