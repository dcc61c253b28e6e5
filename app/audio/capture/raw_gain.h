#pragma once
// The raw input gain stage: raises quiet microphone audio toward a target loudness chunk by chunk,
// with gain bounds and smoothing chosen by the device's transport and a hard output limit of ±0.98.
// Also the linear resampler the capture callback uses between the device rate and the target rate.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/audio/macos.h"

namespace tivro::audio::capture {

struct RawGainProfile {
  float max_gain, min_gain, initial_gain, target_rms, target_peak, attack, release;
  static std::optional<RawGainProfile> for_transport(std::optional<macos::InputTransportKind> kind);
};

struct RawGainReport {
  float input_rms = 0, input_peak = 0, output_rms = 0, output_peak = 0, applied_gain = 0, desired_gain = 0;
  const char* phase = "";
};

class RawGainStage {
 public:
  static constexpr const char* kSteadyPhase = "steady";
  static std::optional<RawGainStage> create(std::optional<macos::InputTransportKind> kind);

  std::optional<RawGainReport> process(std::span<float> chunk);

  const RawGainProfile& profile() const { return profile_; }
  float current_gain() const { return current_gain_; }
  bool startup_shadow() const { return startup_shadow_; }
  const char* phase() const { return kSteadyPhase; }

 private:
  RawGainStage(RawGainProfile p, bool shadow);
  RawGainProfile profile_;
  bool startup_shadow_;
  std::uint64_t voiced_run_ = 0;
  float current_gain_;
};

float chunk_rms(std::span<const float> chunk);
float chunk_peak(std::span<const float> chunk);

std::vector<float> resample_linear(std::span<const float> source, float ratio);

}  // namespace tivro::audio::capture
