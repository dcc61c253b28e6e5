#include "core/asr/fvad.h"

#include <cmath>

namespace tivro::core::asr {

bool Fvad::set_mode(int mode) {
  if (mode < 0 || mode > 3) return false;
  mode_ = mode;
  return true;
}

bool Fvad::set_sample_rate(int rate) {
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return false;
  rate_ = rate;
  return true;
}

int Fvad::process(std::span<const std::int16_t> frame) {
  const std::size_t ms10 = static_cast<std::size_t>(rate_) / 100;
  const std::size_t n = frame.size();
  if (n != ms10 && n != 2 * ms10 && n != 3 * ms10) return -1;
  double energy = 0;
  std::size_t crossings = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = frame[i] / 32768.0;
    energy += x * x;
    if (i > 0 && ((frame[i] >= 0) != (frame[i - 1] >= 0))) ++crossings;
  }
  const double rms = std::sqrt(energy / static_cast<double>(n));
  const double db = rms > 0 ? 20.0 * std::log10(rms) : -200.0;
  static constexpr double kThresholdDb[] = {-55.0, -50.0, -45.0, -40.0};
  const double zcr = static_cast<double>(crossings) / static_cast<double>(n);
  return db >= kThresholdDb[mode_] && zcr < 0.5 ? 1 : 0;
}

}  // namespace tivro::core::asr
