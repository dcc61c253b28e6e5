#include "app/commands/llm/speed_guard.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/log.h"

namespace tivro::commands::llm {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::llm");

struct BucketRule {
  double demote, promote;
  std::uint64_t min_delta;
};
constexpr std::array<BucketRule, 3> kRules{{{1.2, 1.15, 900}, {1.6, 1.5, 1500}, {1.8, 1.7, 3500}}};
constexpr std::size_t kWindow = 12;

void recompute(HighTierSpeedGuard::State& s) {
  s.demoted_for_session = s.demoted[0] || s.demoted[1] || s.demoted[2];
}

}  // namespace

std::size_t speed_bucket(std::uint64_t n) {
  return n <= 220 ? 0 : n <= 700 ? 1 : 2;
}

std::string_view speed_bucket_name(std::size_t bucket) {
  return bucket == 0 ? "short" : bucket == 1 ? "medium" : "long";
}

bool is_sampled_mode(tivro::llm::RewriteMode mode) {
  using tivro::llm::RewriteMode;
  return mode == RewriteMode::Clean || mode == RewriteMode::Email || mode == RewriteMode::Note ||
         mode == RewriteMode::MeetingSummary || mode == RewriteMode::Translate;
}

std::uint64_t speed_sample_ms_per_1k(std::uint64_t elapsed_ms, std::uint64_t input_chars) {
  if (input_chars == 0) return 1;
  // Saturating: an absurd elapsed time still lands on the cap.
  std::uint64_t scaled = elapsed_ms > UINT64_MAX / 1000 ? UINT64_MAX - input_chars : elapsed_ms * 1000;
  std::uint64_t sample = (scaled + input_chars / 2) / input_chars;
  return std::clamp<std::uint64_t>(sample, 1, 120000);
}

std::optional<std::uint64_t> speed_guard_p75(const std::deque<std::uint64_t>& window) {
  if (window.empty()) return std::nullopt;
  std::vector<std::uint64_t> sorted(window.begin(), window.end());
  std::sort(sorted.begin(), sorted.end());
  auto n = static_cast<double>(sorted.size());
  auto index = static_cast<std::int64_t>(std::ceil(0.75 * n)) - 1;
  index = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(sorted.size()) - 1);
  return sorted[static_cast<std::size_t>(index)];
}

void HighTierSpeedGuard::evaluate_bucket(State& s, std::size_t bucket, const char* source, bool force) {
  const auto& rule = kRules[bucket];
  const auto& high = s.windows[1][bucket];
  const auto& standard = s.windows[0][bucket];
  auto hp = speed_guard_p75(high);
  auto sp = speed_guard_p75(standard);
  if (high.size() >= 3 && standard.size() >= 3 && hp && sp && *sp != 0) {
    double ratio = static_cast<double>(*hp) / static_cast<double>(*sp);
    std::uint64_t delta = *hp > *sp ? *hp - *sp : 0;
    bool before = s.demoted[bucket];
    if (delta >= rule.min_delta && ratio >= rule.demote) {
      s.demoted[bucket] = true;
    } else if (before && ratio <= rule.promote) {
      s.demoted[bucket] = false;
    }
    recompute(s);
    bool changed = before != s.demoted[bucket];
    if (force || changed) {
      logger()->info(
          "llm_high_tier_speed_guard_state (source={}, bucket={}, high_p75_ms_per_1k_input={}, "
          "standard_p75_ms_per_1k_input={}, ratio={}, delta_ms_per_1k={}, demote_ratio={}, promote_ratio={}, "
          "min_delta_ms_per_1k={}, changed={}, demoted_short={}, demoted_medium={}, demoted_long={}, "
          "demoted_for_session={})",
          source, speed_bucket_name(bucket), *hp, *sp, ratio, delta, rule.demote, rule.promote,
          rule.min_delta, changed, s.demoted[0], s.demoted[1], s.demoted[2], s.demoted_for_session);
    }
    return;
  }
  if (!force) return;
  s.demoted[bucket] = false;
  recompute(s);
  logger()->info(
      "llm_high_tier_speed_guard_state (source={}, bucket={}, startup_complete={}, demoted_short={}, "
      "demoted_medium={}, demoted_long={}, demoted_for_session={}, demote_ratio={}, promote_ratio={}, "
      "min_delta_ms_per_1k={})",
      source, speed_bucket_name(bucket), s.startup_complete, s.demoted[0], s.demoted[1], s.demoted[2],
      s.demoted_for_session, rule.demote, rule.promote, rule.min_delta);
}

void HighTierSpeedGuard::record_local_llm_speed_sample(
    LocalLlmTier tier, std::uint64_t elapsed_ms, std::uint64_t input_chars, tivro::llm::RewriteMode mode,
    bool startup_sample, bool success, const std::optional<CalibrationIdentity>& calibration) {
  if (!speed_guard_enabled() || !is_sampled_mode(mode) || input_chars == 0) return;
  std::uint64_t min_input = speed_guard_min_input_chars();
  if (startup_sample) min_input = std::min<std::uint64_t>(min_input, 40);
  if (input_chars < min_input) return;
  std::uint64_t sample = speed_sample_ms_per_1k(elapsed_ms, input_chars);
  std::uint64_t target = speed_guard_startup_samples_per_tier();
  std::lock_guard lock(mutex_);
  State& s = state_;
  std::size_t bucket = speed_bucket(input_chars);
  auto& window = s.windows[tier == LocalLlmTier::High ? 1 : 0][bucket];
  if (window.size() >= kWindow) window.pop_front();
  window.push_back(sample);
  if (startup_sample) {
    auto& count = tier == LocalLlmTier::High ? s.startup_high_samples : s.startup_standard_samples;
    if (count < target) ++count;
  }
  if (s.startup_complete) {
    evaluate_bucket(s, bucket, "steady_state_sample", false);
  } else if (s.startup_high_samples >= target && s.startup_standard_samples >= target) {
    s.startup_complete = true;
    evaluate_bucket(s, bucket, "startup_complete", true);
  }
  auto id = calibration.value_or(CalibrationIdentity{"unknown", "unknown", "unknown"});
  logger()->info(
      "llm_high_tier_speed_sample (calibration_domain={}, calibration_run_id={}, calibration_phase={}, "
      "tier={}, "
      "bucket={}, ms_per_1k_input={}, startup_sample={}, startup_high_samples={}, "
      "startup_standard_samples={}, "
      "startup_target={}, success={}, startup_complete={}, demoted_short={}, demoted_medium={}, "
      "demoted_long={}, "
      "demoted_for_session={})",
      id.domain, id.run_id, id.phase, tier_log_name(tier), speed_bucket_name(bucket), sample, startup_sample,
      s.startup_high_samples, s.startup_standard_samples, target, success, s.startup_complete, s.demoted[0],
      s.demoted[1], s.demoted[2], s.demoted_for_session);
}

HighTierSpeedGuard& speed_guard() {
  static auto* guard = new HighTierSpeedGuard();
  return *guard;
}

}  // namespace tivro::commands::llm
