#pragma once
// The timing record of one stop and the result handed back to the stop's caller, with their JSON
// forms (absent values are left out).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/recording/final_asr_services.h"
#include "app/commands/recording/stop/delivery.h"

namespace tivro::commands::recording {

struct StopPipelineTimings {
  std::optional<uint64_t> pre_final_asr_stop_prep_ms, stop_to_final_asr_start_ms, audio_task_drain_ms;
  std::optional<std::string> audio_task_drain_outcome;
  std::optional<uint64_t> asr_ms, asr_primary_ms, asr_fallback_ms;
  std::optional<std::string> asr_fallback_reason;
  std::optional<uint64_t> post_asr_ms;
  std::optional<std::vector<std::string>> deterministic_pass_order;
  std::optional<uint64_t> pass0_ms, pass1_ms, smart_inserts_ms, llm_ms, total_stop_to_transcript_ms;
  std::optional<float> audio_duration_s;
  std::optional<std::string> recording_type;
  std::optional<uint64_t> text_chars;
  std::optional<std::string> asr_engine, asr_model_id;
  std::optional<float> asr_rtf;
  std::optional<std::string> asr_error, final_asr_hint_language, final_asr_hint_source, cloud_skip_reason;
  std::optional<bool> llm_attempted, llm_processed;
  std::optional<std::string> llm_mode, llm_model_id, llm_cache_use, llm_cache_effectiveness;
  std::optional<uint32_t> llm_cache_n, llm_prompt_n;
  std::optional<double> llm_prompt_ms;

  // camelCase keys in the record's fixed order.
  std::string to_json() const;
};

struct TranscriptionResult {
  std::string text;
  uint64_t duration_ms = 0;
  std::optional<std::string> history_entry_id;
  std::optional<std::vector<RecognitionSegment>> segments;
  std::optional<std::string> language;
  std::optional<std::string> script_hint;
  bool transformation_applied = false;
  std::optional<DeliveryRendering> rich_text;
  std::optional<std::string> semantic_html;
  std::optional<DeliveryFormatting> delivery_formatting;
  std::optional<std::vector<std::string>> low_confidence_hints;
  std::optional<std::string> warning_kind;
  bool no_sound_notice_shown = false;
  bool stop_already_handled = false;
  std::optional<uint64_t> asr_ms, llm_ms;
  std::optional<float> audio_duration_s;
  std::optional<bool> cloud_used, cloud_asr_used, cloud_llm_used;
  std::optional<std::string> asr_engine, asr_model_id, asr_error;
  std::optional<float> asr_rtf;

  std::string to_json() const;
};

}  // namespace tivro::commands::recording
