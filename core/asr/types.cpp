#include "core/asr/types.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "core/enum_text.h"

namespace tivro::core::asr {

std::optional<EngineType> try_from_engine_name(std::string_view name) {
  std::string key;
  for (char c : ascii_trim(name)) {
    if (c == '.' || c == '-' || c == '_') continue;
    key.push_back(ascii_to_lower(c));
  }
  if (key == "whispercpp" || key == "whisper") return EngineType::WhisperCpp;
  if (key == "nemo") return EngineType::NeMo;
  if (key == "sherpaonnx" || key == "sherpa") return EngineType::SherpaOnnx;
  if (key == "onnxruntime" || key == "ort" || key == "windowsml" || key == "windowsonnxruntime")
    return EngineType::OnnxRuntime;
  if (key == "nemotronpack" || key == "nemotroncoreml") return EngineType::NemoTronPack;
  if (key == "parakeetpack" || key == "parakeetcoreml" || key == "coreml") return EngineType::ParakeetPack;
  return std::nullopt;
}

EngineType engine_type_from_string(std::string_view name) {
  return try_from_engine_name(name).value_or(EngineType::WhisperCpp);
}

namespace {
constexpr auto kEngineNames = make_enum_texts<EngineType>("EngineType", "whisper.cpp", "nemo", "sherpa-onnx",
                                                          "onnx-runtime", "parakeet-pack", "nemotron-pack");
constexpr auto kMemberNames = make_enum_texts<EngineType>("EngineType", "WhisperCpp", "NeMo", "SherpaOnnx",
                                                          "OnnxRuntime", "ParakeetPack", "NemoTronPack");
}  // namespace

std::string to_string(EngineType type) {
  return std::string(kEngineNames.text(type));
}

std::string_view member_name(EngineType type) {
  return kMemberNames.text(type);
}

namespace {

template <class T>
std::string opt(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_same_v<T, std::string>)
    return fmt::format("Some({:?})", *value);
  else
    return fmt::format("Some({})", *value);
}

}  // namespace

std::string to_debug_string(const TranscribeOptions& o) {
  std::string allow = o.language_allowlist ? fmt::format("Some({})", *o.language_allowlist) : "None";
  std::string audio =
      o.fallback_full_audio ? fmt::format("Some(<{} samples>)", o.fallback_full_audio->size()) : "None";
  return fmt::format(
      "TranscribeOptions {{ language: {}, language_allowlist: {}, language_history: {}, "
      "auto_detect_language: {}, translate: {}, temperature: {}, beam_size: {}, "
      "enable_timestamps: {}, enable_diarization: {}, multilingual_safety: {}, enable_vad: {}, "
      "fallback_full_audio: {}, no_speech_thold_override: {}, logprob_thold_override: {} }}",
      opt(o.language), allow, o.language_history, o.auto_detect_language, o.translate, o.temperature,
      o.beam_size, o.enable_timestamps, o.enable_diarization, o.multilingual_safety, o.enable_vad, audio,
      opt(o.no_speech_thold_override), opt(o.logprob_thold_override));
}

std::string to_debug_string(const EngineConfig& c) {
  std::vector<std::string> params;
  for (const auto& [k, v] : c.custom_params) params.push_back(fmt::format("{:?}: {:?}", k, v));
  return fmt::format(
      "EngineConfig {{ engine_type: {}, use_gpu: {}, n_threads: {}, compute_type: {:?}, "
      "model_id: {:?}, custom_params: {{{}}} }}",
      member_name(c.engine_type), c.use_gpu, c.n_threads, c.compute_type, c.model_id,
      fmt::join(params, ", "));
}

nlohmann::ordered_json to_json(const VocabularyBoostMetadata& m) {
  nlohmann::ordered_json j;
  j["enabled"] = m.enabled;
  j["term_count"] = m.term_count;
  j["detected_terms"] = m.detected_terms;
  j["applied_terms"] = m.applied_terms;
  j["transcript_changed"] = m.transcript_changed;
  return j;
}

nlohmann::ordered_json to_json(const EngineInfo& i) {
  nlohmann::ordered_json j;
  j["name"] = i.name;
  j["version"] = i.version;
  j["supported_formats"] = i.supported_formats;
  j["hardware_acceleration"] = i.hardware_acceleration;
  j["batch_processing"] = i.batch_processing;
  j["streaming_support"] = i.streaming_support;
  return j;
}

}  // namespace tivro::core::asr
