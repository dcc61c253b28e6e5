#pragma once
// The live input level shown by the interface: energy in two speech bands (rumble and hiss filtered
// out), smoothed over chunks and mapped through a display curve to 0..1.

#include <cstdint>
#include <span>
#include <string>

namespace tivro::audio::capture {

class VoiceVisualLevelMeter {
 public:
  explicit VoiceVisualLevelMeter(std::uint32_t sample_rate);
  float update(std::span<const float> chunk);
  void reset();

  std::uint32_t sample_rate() const { return sample_rate_; }
  float smoothed() const { return smoothed_; }

 private:
  struct Band {
    float hp_alpha = 0, lp_alpha = 0;
    float prev_input = 0, hp_state = 0, lp_state = 0;
  };
  std::uint32_t sample_rate_;
  Band a_, b_;
  float band_b_weight_ = 1.35f;
  float smoothed_ = 0;
};

// {"level": number}
struct AudioLevelPayload {
  float level = 0;
};
std::string to_json_text(const AudioLevelPayload& p);

}  // namespace tivro::audio::capture
