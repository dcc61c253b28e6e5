#include "app/audio/capture/raw_gain.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tivro::audio::capture {

using K = macos::InputTransportKind;

std::optional<RawGainProfile> RawGainProfile::for_transport(std::optional<K> kind) {
  if (!kind) return std::nullopt;
  switch (*kind) {
    case K::BuiltIn:
      return RawGainProfile{18.0f, 1.0f, 1.0f, 0.06f, 0.68f, 0.02f, 0.12f};
    case K::Bluetooth:
    case K::BluetoothLe:
      return RawGainProfile{8.0f, 1.0f, 1.0f, 0.058f, 0.66f, 0.025f, 0.04f};
    case K::Aggregate:
    case K::Virtual:
    case K::Hdmi:
    case K::DisplayPort:
    case K::AirPlay:
      return std::nullopt;
    default:
      return RawGainProfile{7.0f, 1.0f, 1.0f, 0.058f, 0.66f, 0.025f, 0.04f};
  }
}

std::optional<RawGainStage> RawGainStage::create(std::optional<K> kind) {
  auto p = RawGainProfile::for_transport(kind);
  if (!p) return std::nullopt;
  return RawGainStage(*p, *kind == K::BuiltIn);
}

RawGainStage::RawGainStage(RawGainProfile p, bool shadow)
    : profile_(p),
      startup_shadow_(shadow),
      current_gain_(std::clamp(p.initial_gain, p.min_gain, p.max_gain)) {}

float chunk_rms(std::span<const float> chunk) {
  if (chunk.empty()) return 0;
  float sum = 0;
  for (float x : chunk) sum += x * x;
  return std::sqrt(sum / float(chunk.size()));
}

float chunk_peak(std::span<const float> chunk) {
  float p = 0;
  for (float x : chunk) p = std::max(p, std::fabs(x));
  return p;
}

std::optional<RawGainReport> RawGainStage::process(std::span<float> chunk) {
  if (chunk.empty() || !(profile_.max_gain > 1.0f)) return std::nullopt;
  RawGainReport r;
  r.input_rms = chunk_rms(chunk);
  r.input_peak = chunk_peak(chunk);
  float desired = 1.0f;
  bool shadowed = false;
  if (startup_shadow_) {
    if (r.input_rms >= 0.0018f || r.input_peak >= 0.0035f) {
      if (voiced_run_ < std::numeric_limits<std::uint64_t>::max()) ++voiced_run_;
    } else {
      voiced_run_ = 0;
    }
    if (voiced_run_ < 2) {
      shadowed = true;
    } else {
      startup_shadow_ = false;
    }
  }
  if (!shadowed) {
    if (r.input_rms < 0.00015f && r.input_peak < 0.0015f) {
      desired = 1.0f;
    } else {
      float a = r.input_rms == 0.0f ? profile_.max_gain : profile_.target_rms / r.input_rms;
      float b = r.input_peak == 0.0f ? profile_.max_gain : profile_.target_peak / r.input_peak;
      desired = std::clamp(std::min(a, b), profile_.min_gain, profile_.max_gain);
    }
  }
  const float coeff = current_gain_ < desired ? profile_.attack : profile_.release;
  current_gain_ += (desired - current_gain_) * coeff;
  current_gain_ = std::clamp(current_gain_, profile_.min_gain, profile_.max_gain);
  if (std::fabs(current_gain_ - 1.0f) >= std::numeric_limits<float>::epsilon()) {
    for (float& x : chunk) x = std::clamp(x * current_gain_, -0.98f, 0.98f);
  }
  r.output_rms = chunk_rms(chunk);
  r.output_peak = chunk_peak(chunk);
  r.applied_gain = current_gain_;
  r.desired_gain = desired;
  r.phase = kSteadyPhase;
  return r;
}

std::vector<float> resample_linear(std::span<const float> source, float ratio) {
  if (std::fabs(ratio - 1.0f) < 0.001f) return {source.begin(), source.end()};
  const std::size_t n = source.size();
  float len_f = float(n) * ratio;
  std::size_t len = len_f > 0 ? std::size_t(len_f) : 0;
  std::vector<float> out(len);
  for (std::size_t i = 0; i < len; ++i) {
    float p = float(i) / ratio;
    float kf = std::floor(p);
    std::size_t k = std::size_t(kf);
    float t = p - kf;
    if (k + 1 < n) {
      out[i] = t * source[k + 1] + (1.0f - t) * source[k];
    } else if (k < n) {
      out[i] = source[k];
    } else {
      out[i] = 0.0f;
    }
  }
  return out;
}

}  // namespace tivro::audio::capture
