#pragma once
// Choice of the text a dictation delivers and its rendering for the destination. Plain functions:
// nothing here fails; whatever cannot be rendered falls back to normalised plain text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/recording/cleanup_result.h"
#include "core/shaping/emphasis_rendering.h"

namespace tivro::commands::recording {

using core::shaping::AssistantRendering;
using core::shaping::DeliveryRendering;
using core::shaping::RichSegment;

// What the history entry keeps about the delivered formatting.
struct DeliveryFormatting {
  std::optional<std::string> emphasis_mode;
  std::optional<std::string> emphasis_target;
  std::optional<std::string> emphasis_source;
  std::optional<std::vector<RichSegment>> segments;
  std::optional<std::string> html_source;
  bool rich_html_generated = false;
  bool rich_rtf_generated = false;
  bool operator==(const DeliveryFormatting&) const = default;
};

std::string select_final_text_after_llm(const LlmPostProcessResult& result, std::string_view transcript,
                                        std::string_view draft_cleaned, std::string_view mode,
                                        bool assistant_requested, bool use_draft_cleaned);

DeliveryRendering finalize_selected_delivery_rendering(std::string_view selected,
                                                       const std::optional<std::string>& emphasis_mode,
                                                       const std::optional<AssistantRendering>& assistant,
                                                       const std::optional<std::string>& semantic_source,
                                                       bool markdown_emphasis);

DeliveryRendering finalize_assistant_delivery_rendering(const AssistantRendering& assistant,
                                                        const std::optional<std::string>& emphasis_mode);

std::string canonical_history_rewrite_text(std::string_view text, bool markdown_emphasis);

std::optional<DeliveryFormatting> aligned_history_delivery_formatting(
    std::string_view history_text, std::string_view delivered_text,
    const std::optional<DeliveryFormatting>& formatting);

bool regional_fallback_semantic_html_output(const std::optional<std::string>& semantic_html,
                                            bool regional_cleanup_pending, std::string_view mode);

bool should_render_semantic_output(const LlmPostProcessResult& result, std::string_view text,
                                   std::string_view mode);

// Everything the delivery stage reads from the stop run.
struct DeliveryInputs {
  std::string session_id;
  std::optional<LlmPostProcessResult> result;
  std::string transcript;
  std::string pre_resolution_transcript;
  std::string draft_cleaned;
  std::string mode;
  bool skip_llm_post_processing = false;
  bool light_cleanup_active = false;
  bool assistant_requested = false;
  bool use_cloud_llm_for_cleanup = false;
  std::string destination_delivery_mode = "none";
  std::optional<std::string> emphasis_target;
  bool ask_transcript_only = false;
  std::optional<std::string> translate_target;  // normalised target when the mode translates
  std::optional<std::string> post_processing_language;
  std::optional<std::string> script_hint;
};

// Hooks into neighbouring stages: tagging may replace the text; detectors read the delivered text.
struct DeliveryHooks {
  std::function<std::string(std::string)> tag;
  std::function<std::optional<std::string>(std::string_view)> detect_language_code;
  std::function<std::optional<std::string>(std::string_view)> detect_script_hint;
};

struct DeliveryOutcome {
  std::string delivered_text;
  DeliveryRendering rendering;
  std::optional<std::string> emphasis_mode;
  std::optional<AssistantRendering> assistant;
  std::optional<std::string> semantic_source;
  bool markdown_emphasis = false;
  std::string history_rewrite_text;
  std::string history_delivered_text;
  bool history_from_assistant_rendering = false;
  std::optional<DeliveryFormatting> formatting;
  std::optional<std::string> delivered_html;
  std::optional<std::string> delivered_language;
  std::optional<std::string> delivered_script_hint;
};

// Chooses the delivered text, renders it and builds the history forms and the formatting record.
// The agent conversation update and the account check are the pipeline's, around this call.
DeliveryOutcome prepare_delivery(const DeliveryInputs& in, const DeliveryHooks& hooks);

}  // namespace tivro::commands::recording
