#pragma once
// A voice activity detector over 16-bit frames: aggressiveness modes 0-3, frames of 10, 20 or 30 ms
// at 8, 16, 32 or 48 kHz. The decision rests on frame energy (the threshold rises with the mode)
// and the zero-crossing rate (noise-like frames are not voice).

#include <cstdint>
#include <span>

namespace tivro::core::asr {

class Fvad {
 public:
  // Mode 0 (least aggressive) to 3; false for any other value.
  bool set_mode(int mode);
  // 8000, 16000, 32000 or 48000; false for any other rate.
  bool set_sample_rate(int rate);
  // 1 voice, 0 no voice, -1 when the frame length is not 10, 20 or 30 ms at the current rate.
  int process(std::span<const std::int16_t> frame);

 private:
  int mode_ = 0;
  int rate_ = 8000;
};

}  // namespace tivro::core::asr
