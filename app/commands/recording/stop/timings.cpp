#include "app/commands/recording/stop/timings.h"

#include <nlohmann/json.hpp>

namespace tivro::commands::recording {

namespace {

using Json = nlohmann::ordered_json;

template <class T>
void put(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

Json segments_json(const std::vector<RichSegment>& segs) {
  Json a = Json::array();
  for (const auto& s : segs) a.push_back({{"text", s.text}, {"bold", s.bold}, {"italic", s.italic}});
  return a;
}

}  // namespace

std::string StopPipelineTimings::to_json() const {
  Json j = Json::object();
  put(j, "preFinalAsrStopPrepMs", pre_final_asr_stop_prep_ms);
  put(j, "stopToFinalAsrStartMs", stop_to_final_asr_start_ms);
  put(j, "audioTaskDrainMs", audio_task_drain_ms);
  put(j, "audioTaskDrainOutcome", audio_task_drain_outcome);
  put(j, "asrMs", asr_ms);
  put(j, "asrPrimaryMs", asr_primary_ms);
  put(j, "asrFallbackMs", asr_fallback_ms);
  put(j, "asrFallbackReason", asr_fallback_reason);
  put(j, "postAsrMs", post_asr_ms);
  put(j, "deterministicPassOrder", deterministic_pass_order);
  put(j, "pass0Ms", pass0_ms);
  put(j, "pass1Ms", pass1_ms);
  put(j, "smartInsertsMs", smart_inserts_ms);
  put(j, "llmMs", llm_ms);
  put(j, "totalStopToTranscriptMs", total_stop_to_transcript_ms);
  put(j, "audioDurationS", audio_duration_s);
  put(j, "recordingType", recording_type);
  put(j, "textChars", text_chars);
  put(j, "asrEngine", asr_engine);
  put(j, "asrModelId", asr_model_id);
  put(j, "asrRtf", asr_rtf);
  put(j, "asrError", asr_error);
  put(j, "finalAsrHintLanguage", final_asr_hint_language);
  put(j, "finalAsrHintSource", final_asr_hint_source);
  put(j, "cloudSkipReason", cloud_skip_reason);
  put(j, "llmAttempted", llm_attempted);
  put(j, "llmProcessed", llm_processed);
  put(j, "llmMode", llm_mode);
  put(j, "llmModelId", llm_model_id);
  put(j, "llmCacheUse", llm_cache_use);
  put(j, "llmCacheEffectiveness", llm_cache_effectiveness);
  put(j, "llmCacheN", llm_cache_n);
  put(j, "llmPromptN", llm_prompt_n);
  put(j, "llmPromptMs", llm_prompt_ms);
  return j.dump();
}

std::string TranscriptionResult::to_json() const {
  Json j = Json::object();
  j["text"] = text;
  j["duration_ms"] = duration_ms;
  put(j, "history_entry_id", history_entry_id);
  if (segments) {
    Json a = Json::array();
    for (const auto& s : *segments) {
      Json seg{{"start_ms", s.start_ms}, {"end_ms", s.end_ms}, {"text", s.text}};
      if (s.confidence) seg["confidence"] = *s.confidence;
      a.push_back(std::move(seg));
    }
    j["segments"] = std::move(a);
  }
  put(j, "language", language);
  put(j, "script_hint", script_hint);
  j["transformation_applied"] = transformation_applied;
  if (rich_text) {
    Json r{{"plain", rich_text->plain}};
    if (rich_text->markup) r["markup"] = *rich_text->markup;
    if (rich_text->html) r["html"] = *rich_text->html;
    if (rich_text->rtf) r["rtf"] = *rich_text->rtf;
    if (!rich_text->segments.empty()) r["segments"] = segments_json(rich_text->segments);
    j["rich_text"] = std::move(r);
  }
  put(j, "semantic_html", semantic_html);
  if (delivery_formatting) {
    const auto& f = *delivery_formatting;
    Json d = Json::object();
    put(d, "emphasis_mode", f.emphasis_mode);
    put(d, "emphasis_target", f.emphasis_target);
    put(d, "emphasis_source", f.emphasis_source);
    if (f.segments) d["segments"] = segments_json(*f.segments);
    put(d, "html_source", f.html_source);
    d["rich_html_generated"] = f.rich_html_generated;
    d["rich_rtf_generated"] = f.rich_rtf_generated;
    j["delivery_formatting"] = std::move(d);
  }
  put(j, "low_confidence_hints", low_confidence_hints);
  put(j, "warning_kind", warning_kind);
  if (no_sound_notice_shown) j["no_sound_notice_shown"] = true;
  if (stop_already_handled) j["stop_already_handled"] = true;
  put(j, "asr_ms", asr_ms);
  put(j, "llm_ms", llm_ms);
  put(j, "audio_duration_s", audio_duration_s);
  put(j, "cloud_used", cloud_used);
  put(j, "cloud_asr_used", cloud_asr_used);
  put(j, "cloud_llm_used", cloud_llm_used);
  put(j, "asr_engine", asr_engine);
  put(j, "asr_model_id", asr_model_id);
  put(j, "asr_rtf", asr_rtf);
  put(j, "asr_error", asr_error);
  return j.dump();
}

}  // namespace tivro::commands::recording
