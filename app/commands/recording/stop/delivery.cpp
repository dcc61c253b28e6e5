#include "app/commands/recording/stop/delivery.h"

#include "app/commands/recording/stop/emphasis.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/shaping/semantic_text.h"
#include "core/utf8.h"

namespace tivro::commands::recording {

namespace sh = core::shaping;

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::stop");

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

std::string select_final_text_after_llm(const LlmPostProcessResult& result, std::string_view transcript,
                                        std::string_view draft_cleaned, std::string_view mode,
                                        bool assistant_requested, bool use_draft_cleaned) {
  std::string chosen = result.text;
  if (assistant_requested && !result.llm_applied) chosen = std::string(transcript);
  if (use_draft_cleaned || normalized_mode(mode) == "none") chosen = std::string(draft_cleaned);
  if (is_blank(chosen)) {
    for (std::string_view candidate : {std::string_view(result.text), transcript, draft_cleaned}) {
      if (is_blank(candidate)) continue;
      chosen = std::string(candidate);
      logger()->warn(
          "select_final_text_after_llm: chosen candidate was empty; falling back to non-empty alternative "
          "selected_was_empty=true fallback_chars={}",
          core::utf8_length(chosen));
      break;
    }
  }
  return chosen;
}

DeliveryRendering finalize_assistant_delivery_rendering(const AssistantRendering& assistant,
                                                        const std::optional<std::string>& emphasis_mode) {
  if (assistant.semantic) return sh::render_local_semantic_output(assistant.semantic_source, emphasis_mode);
  return sh::normalized_plain_text(assistant.plain);
}

DeliveryRendering finalize_selected_delivery_rendering(std::string_view selected,
                                                       const std::optional<std::string>& emphasis_mode,
                                                       const std::optional<AssistantRendering>& assistant,
                                                       const std::optional<std::string>& semantic_source,
                                                       bool markdown_emphasis) {
  if (assistant) {
    if (assistant->plain == selected) return finalize_assistant_delivery_rendering(*assistant, emphasis_mode);
    return sh::normalized_plain_text(selected);
  }
  if (semantic_source) {
    const auto bare = sh::render_local_semantic_output(*semantic_source, std::nullopt);
    if (bare.plain == selected) return sh::render_local_semantic_output(*semantic_source, emphasis_mode);
    return sh::normalized_plain_text(selected);
  }
  if (markdown_emphasis) return sh::render_markdown_emphasis(selected, emphasis_mode);
  return sh::normalized_plain_text(selected);
}

std::string canonical_history_rewrite_text(std::string_view text, bool markdown_emphasis) {
  if (markdown_emphasis) return sh::render_markdown_emphasis(text, "rich_text_html").plain;
  return sh::normalized_plain_text(text).plain;
}

std::optional<DeliveryFormatting> aligned_history_delivery_formatting(
    std::string_view history_text, std::string_view delivered_text,
    const std::optional<DeliveryFormatting>& formatting) {
  if (history_text != delivered_text) return std::nullopt;
  return formatting;
}

bool regional_fallback_semantic_html_output(const std::optional<std::string>& semantic_html,
                                            bool regional_cleanup_pending, std::string_view mode) {
  if (semantic_html) return true;
  if (!regional_cleanup_pending) return false;
  return uses_semantic_writing_output(mode);
}

bool should_render_semantic_output(const LlmPostProcessResult& result, std::string_view text,
                                   std::string_view mode) {
  return result.llm_applied && result.semantic_output && text == result.text &&
         uses_semantic_writing_output(mode) && sh::SemanticDocument::parse_cleanup_output(text).structured;
}

DeliveryOutcome prepare_delivery(const DeliveryInputs& in, const DeliveryHooks& hooks) {
  DeliveryOutcome out;
  const LlmPostProcessResult empty_result{};
  const auto& result = in.result ? *in.result : empty_result;

  // 1. The delivered text.
  if (in.skip_llm_post_processing) {
    out.delivered_text = std::string(core::ascii_trim(in.transcript));
    if (out.delivered_text.empty())
      out.delivered_text = std::string(core::ascii_trim(in.pre_resolution_transcript));
  } else if (in.result) {
    // The draft-cleaned text stands in for the light clean-up only when that produced no output.
    out.delivered_text =
        select_final_text_after_llm(result, in.transcript, in.draft_cleaned, in.mode, in.assistant_requested,
                                    in.light_cleanup_active && !result.llm_applied);
  } else {
    // No clean-up result at all: the transcript, never nothing.
    LlmPostProcessResult transcript_only;
    transcript_only.text = in.transcript;
    out.delivered_text =
        select_final_text_after_llm(transcript_only, in.transcript, in.draft_cleaned, in.mode,
                                    in.assistant_requested, in.light_cleanup_active);
  }

  // 2. Assistant rendering.
  const bool model_text = in.result && result.llm_applied && out.delivered_text == result.text;
  if (in.assistant_requested && model_text && result.semantic_output) {
    out.assistant = sh::render_assistant_output(result.text);
    if (out.assistant) out.delivered_text = out.assistant->plain;
  }

  // 3. Emphasis mode.
  out.emphasis_mode =
      resolve_emphasis_mode_for_request(in.use_cloud_llm_for_cleanup, in.mode, in.destination_delivery_mode);

  // 5. Semantic source.
  if (!out.assistant && in.result && should_render_semantic_output(result, out.delivered_text, in.mode)) {
    out.semantic_source = out.delivered_text;
    out.delivered_text = sh::local_semantic_plain_text(*out.semantic_source);
  }

  // 6. Tagging may replace the text.
  if (hooks.tag) out.delivered_text = hooks.tag(std::move(out.delivered_text));

  // 7. Markdown emphasis.
  out.markdown_emphasis =
      in.use_cloud_llm_for_cleanup && !in.assistant_requested && in.result &&
      result.fallback_reason != std::optional<std::string>("ungrounded_cleanup_expansion") &&
      result.llm_applied && !out.semantic_source && out.delivered_text == result.text;
  const std::optional<std::string> markdown_source =
      out.markdown_emphasis ? std::optional<std::string>(out.delivered_text) : std::nullopt;

  // 8. History forms.
  out.history_rewrite_text = canonical_history_rewrite_text(out.delivered_text, out.markdown_emphasis);
  if (out.assistant && out.assistant->plain == out.delivered_text) {
    out.history_delivered_text = out.assistant->semantic_source;
    out.history_from_assistant_rendering = true;
  } else {
    out.history_delivered_text = out.delivered_text;
  }

  // 9. Delivery rendering.
  out.rendering = finalize_selected_delivery_rendering(out.delivered_text, out.emphasis_mode, out.assistant,
                                                       out.semantic_source, out.markdown_emphasis);

  // 10. Formatting record.
  // The clipboard's rich flavours come from the rendering's styled runs, never from model output.
  const auto html = sh::segments_to_html(out.rendering.segments);
  const auto rtf = sh::segments_to_rtf(out.rendering.segments);
  std::optional<std::string> emphasis_source;
  if (markdown_source && sh::has_renderable_emphasis_markers(*markdown_source))
    emphasis_source = markdown_source;
  if (out.assistant && out.assistant->semantic && !is_blank(out.history_delivered_text))
    emphasis_source = out.history_delivered_text;
  if (emphasis_source || !out.rendering.segments.empty() || html || rtf) {
    DeliveryFormatting f;
    f.emphasis_mode = out.emphasis_mode;
    f.emphasis_target = in.emphasis_target;
    f.emphasis_source = emphasis_source;
    if (!out.rendering.segments.empty()) f.segments = out.rendering.segments;
    f.html_source = html;
    f.rich_html_generated = html.has_value();
    f.rich_rtf_generated = rtf.has_value();
    out.formatting = std::move(f);
    // 11. Log.
    logger()->info(
        "Emphasis delivery prepared session_id={} emphasis_mode={} emphasis_target={} "
        "llm_emphasis_present={} "
        "rich_segment_count={} rich_html_generated={} rich_rtf_generated={}",
        in.session_id, out.emphasis_mode.value_or("none"), in.emphasis_target.value_or(""),
        emphasis_source.has_value(), out.rendering.segments.size(), html.has_value(), rtf.has_value());
  }

  // 12. Delivered forms.
  out.delivered_text = out.rendering.plain;
  if (!out.rendering.segments.empty()) {
    out.delivered_html = html;
  } else {
    const auto again =
        finalize_selected_delivery_rendering(out.delivered_text, std::string("rich_text_html"), out.assistant,
                                             out.semantic_source, out.markdown_emphasis);
    out.delivered_html = sh::segments_to_html(again.segments);
  }
  if (in.translate_target && !in.ask_transcript_only) {
    out.delivered_language = in.translate_target;
  } else if (in.post_processing_language && !in.post_processing_language->empty()) {
    out.delivered_language = in.post_processing_language;
  } else if (hooks.detect_language_code) {
    out.delivered_language = hooks.detect_language_code(out.delivered_text);
  }
  if (in.script_hint) {
    out.delivered_script_hint = in.script_hint;
  } else if (hooks.detect_script_hint) {
    out.delivered_script_hint = hooks.detect_script_hint(out.delivered_text);
  }
  return out;
}

}  // namespace tivro::commands::recording
