#include "app/audio/capture/level_meter.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace tivro::audio::capture {

namespace {
constexpr float kBandAHighPassRc = 0.002273642f;
constexpr float kBandALowPassRc = 3.5367764e-5f;
constexpr float kBandBHighPassRc = 0.00013262911f;
constexpr float kBandBLowPassRc = 2.4485375e-5f;
}  // namespace

VoiceVisualLevelMeter::VoiceVisualLevelMeter(std::uint32_t sample_rate) : sample_rate_(sample_rate) {
  reset();
}

void VoiceVisualLevelMeter::reset() {
  const float dt = 1.0f / float(std::max<std::uint32_t>(sample_rate_, 8000));
  auto hp = [dt](float rc) { return rc / (rc + dt); };
  auto lp = [dt](float rc) { return dt / (rc + dt); };
  a_ = Band{hp(kBandAHighPassRc), lp(kBandALowPassRc)};
  b_ = Band{hp(kBandBHighPassRc), lp(kBandBLowPassRc)};
  band_b_weight_ = 1.35f;
  smoothed_ = 0;
}

float VoiceVisualLevelMeter::update(std::span<const float> chunk) {
  if (chunk.empty()) {
    reset();
    return 0;
  }
  float energy = 0;
  auto step = [](Band& band, float x) {
    band.hp_state = (band.hp_state + x - band.prev_input) * band.hp_alpha;
    band.prev_input = x;
    band.lp_state = band.lp_state + (band.hp_state - band.lp_state) * band.lp_alpha;
  };
  for (float x : chunk) {
    step(a_, x);
    step(b_, x);
    energy += a_.lp_state * a_.lp_state + band_b_weight_ * b_.lp_state * b_.lp_state;
  }
  const float rms = std::sqrt(energy / float(chunk.size()));
  smoothed_ = smoothed_ == 0.0f ? rms : 0.82f * smoothed_ + 0.18f * rms;
  const float v = std::max(smoothed_ - 0.0015f, 0.0f);
  if (v == 0.0f) return 0;
  return std::pow(std::min(11.0f * v, 1.0f), 0.82f);
}

std::string to_json_text(const AudioLevelPayload& p) {
  return nlohmann::json{{"level", p.level}}.dump();
}

}  // namespace tivro::audio::capture
