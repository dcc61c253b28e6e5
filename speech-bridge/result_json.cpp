#include "speech-bridge/result_json.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace tivro::speech_bridge {

namespace {

using Json = nlohmann::ordered_json;

// A 32-bit value written in its shortest decimal form that reads back to the same value.
Json f32(float value) {
  return std::stod(fmt::format("{}", value));
}

BridgeError encode_failure() {
  return family_error("ParakeetOfflineBridge", -1, "Failed to encode JSON");
}

}  // namespace

std::int64_t to_milliseconds(double seconds) {
  return std::llround(seconds * 1000.0);
}

BridgeResult<std::string> encode_offline_result(const RecognizerResult& result,
                                                const std::optional<PerformanceMetrics>& metrics,
                                                const std::optional<VocabularyBoostOutcome>& boost) {
  if (!std::isfinite(result.duration) || !std::isfinite(result.processing_time) ||
      !std::isfinite(result.confidence)) {
    return std::unexpected(encode_failure());
  }
  const auto duration_ms = to_milliseconds(result.duration);
  const auto processing_ms = to_milliseconds(result.processing_time);

  std::optional<Json> words;
  if (result.token_timings) {
    words = Json::array();
    for (const auto& t : *result.token_timings) {
      Json w;
      w["word"] = t.token;
      w["start_ms"] = to_milliseconds(t.start);
      w["end_ms"] = to_milliseconds(t.end);
      w["confidence"] = f32(t.confidence);
      words->push_back(std::move(w));
    }
  }
  Json segment;
  segment["start_ms"] = 0;
  segment["end_ms"] = duration_ms;
  segment["text"] = result.text;
  segment["confidence"] = f32(result.confidence);
  if (words) segment["words"] = std::move(*words);

  Json out;
  out["text"] = result.text;
  out["confidence"] = f32(result.confidence);
  out["duration_ms"] = duration_ms;
  out["processing_ms"] = processing_ms;
  // A diagnostic ratio must never cost the transcript: an instant or unmeasured run reports 0.
  const float rtfx = static_cast<float>(result.duration) / static_cast<float>(result.processing_time);
  out["rtfx"] = std::isfinite(rtfx) ? f32(rtfx) : Json(0);
  if (boost) {
    out["ctc_boosting_enabled"] = boost->enabled;
    if (boost->term_count) out["ctc_vocabulary_term_count"] = *boost->term_count;
    if (boost->detected_terms) out["ctc_detected_terms"] = *boost->detected_terms;
    if (boost->applied_terms) out["ctc_applied_terms"] = *boost->applied_terms;
    if (boost->transcript_changed) out["ctc_transcript_changed"] = *boost->transcript_changed;
  }
  out["segments"] = Json::array({std::move(segment)});
  if (metrics) {
    Json m;
    m["total_processing_ms"] = to_milliseconds(metrics->total_processing_time);
    m["rtfx"] = std::isfinite(metrics->rtfx) ? f32(metrics->rtfx) : Json(0);
    m["peak_memory_mb"] = f32(metrics->peak_memory_mb);
    if (metrics->gpu_utilization_percent) {
      m["gpu_utilization_percent"] = f32(*metrics->gpu_utilization_percent);
    }
    m["stages"] = Json::array(
        {Json{{"name", "preprocessor"}, {"duration_ms", to_milliseconds(metrics->preprocessing_time)}},
         Json{{"name", "encoder"}, {"duration_ms", to_milliseconds(metrics->encoder_time)}},
         Json{{"name", "decoder"}, {"duration_ms", to_milliseconds(metrics->decoder_time)}}});
    out["metrics"] = std::move(m);
  }
  try {
    return out.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(encode_failure());
  }
}

}  // namespace tivro::speech_bridge
