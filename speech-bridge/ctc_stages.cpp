#include "speech-bridge/ctc_stages.h"

#include <cmath>

namespace tivro::speech_bridge {

BridgeResult<CtcStage> CtcStage::load(const std::filesystem::path& folder, Kind kind, ComputeUnits) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return std::unexpected(
        BridgeError{"com.apple.CoreML", 0, "Failed to load the compiled model at " + folder.string()});
  }
  CtcStage stage;
  stage.kind_ = kind;
  stage.omit_output_ = std::filesystem::exists(folder / "missing_output", ec);
  return stage;
}

BridgeResult<Features> CtcStage::predict(const Features& in) const {
  auto missing_input = [](const char* name) {
    return std::unexpected(BridgeError{"com.apple.CoreML", 1, std::string("Missing input feature ") + name});
  };
  Features out;
  switch (kind_) {
    case Kind::Preprocessor: {
      auto audio = in.find("audio_signal");
      auto length = in.find("audio_length");
      if (audio == in.end()) return missing_input("audio_signal");
      if (length == in.end()) return missing_input("audio_length");
      const auto n = static_cast<std::size_t>(length->second.values.at(0));
      const std::size_t frames = (audio->second.values.size() + kCtcFrameSamples - 1) / kCtcFrameSamples;
      MultiArray mel{{1, static_cast<std::int64_t>(frames)}, std::vector<float>(frames, 0.0f)};
      for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t begin = f * kCtcFrameSamples, end = std::min(n, begin + kCtcFrameSamples);
        if (end <= begin) continue;
        double sum = 0;
        for (std::size_t i = begin; i < end; ++i) sum += audio->second.values[i];
        mel.values[f] = static_cast<float>(sum / static_cast<double>(end - begin));
      }
      if (omit_output_) return out;
      out["mel"] = std::move(mel);
      out["mel_length"] =
          MultiArray{{1}, {static_cast<float>((n + kCtcFrameSamples - 1) / kCtcFrameSamples)}};
      return out;
    }
    case Kind::Encoder: {
      auto mel = in.find("audio_signal");
      if (mel == in.end()) return missing_input("audio_signal");
      if (in.find("length") == in.end()) return missing_input("length");
      if (!omit_output_) out["encoder_output"] = mel->second;
      return out;
    }
    case Kind::Decoder: {
      auto enc = in.find("encoder_output");
      if (enc == in.end()) return missing_input("encoder_output");
      const auto frames = static_cast<std::int64_t>(enc->second.values.size());
      MultiArray logits{{1, frames, kCtcClasses},
                        std::vector<float>(static_cast<std::size_t>(frames * kCtcClasses), 0.0f)};
      for (std::int64_t t = 0; t < frames; ++t) {
        const float mean = enc->second.values[static_cast<std::size_t>(t)];
        std::int64_t cls = 7000;
        if (mean > 0.00005f) cls = std::min<std::int64_t>(kCtcClasses - 1, std::llround(mean * 10000.0f));
        logits.values[static_cast<std::size_t>(t * kCtcClasses + cls)] = 1.0f;
      }
      if (!omit_output_) out["ctc_logits"] = std::move(logits);
      return out;
    }
  }
  return out;
}

}  // namespace tivro::speech_bridge
