#pragma once
// Rewrite mode names and the clean-up of model replies: control headers, wrapper tags, source
// coverage, the ungrounded-expansion check, the final text of a local rewrite and the fixed results
// of a post-processing run that gives up. All pure.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/llm/types.h"

namespace tivro::commands::llm {

using tivro::llm::RewriteMode;

// The result record of one post-processing run.
struct LlmPostProcessResult {
  std::string final_text;
  std::optional<std::string> model_id;
  std::optional<std::string> failure_code;
  bool local_failure_fallback = false;
  std::optional<std::string> route_tier;
  std::optional<std::uint64_t> total_ms;
};

std::optional<RewriteMode> rewrite_mode_from_name(std::string_view name);
bool uses_semantic_writing_output(std::string_view mode_name);
bool should_resolve_browser_emphasis_target(std::string_view destination, std::string_view mode_name);

// Where a text is delivered: the destination's bundle id and browser site.
struct RequestContext {
  std::string task;
  std::string destination;
  std::vector<std::string> guardrails_keep;
  std::vector<std::string> guardrails_avoid;
  std::optional<std::string> bundle_id;
  std::optional<std::string> site;
  std::optional<std::string> target_language;
  bool translate = false;
  std::optional<std::string> style_group_hint;
};

// The delivery mode of a destination ("none" when nothing matches).
using DeliveryModeLookup = std::function<std::string(const std::optional<std::string>& bundle_id,
                                                     const std::optional<std::string>& site)>;

struct EmphasisModes {
  std::optional<std::string> emphasis_mode;
  std::string delivery_mode;
};

std::optional<EmphasisModes> resolve_emphasis_modes_for_request(bool rich_text_allowed,
                                                                std::string_view mode_name,
                                                                const RequestContext& context,
                                                                const DeliveryModeLookup& delivery_mode);
std::optional<std::string> resolve_emphasis_mode_for_request(bool rich_text_allowed,
                                                             std::string_view mode_name,
                                                             const RequestContext& context,
                                                             const DeliveryModeLookup& delivery_mode);

std::string strip_control_header_block(std::string_view text);
std::string strip_llm_wrapper_tags(std::string_view text);

// Lower-cased ASCII words of at least four letters, tags skipped.
std::vector<std::string> coverage_words(std::string_view text);
std::optional<float> cleanup_source_coverage(std::string_view source_text, std::string_view output_text);

// Hooks of the text clean-up engines used by the output checks.
struct CleanupPolicyHooks {
  std::function<bool(RewriteMode, const std::optional<std::string>& preset_id)> expansion_guard_enabled;
  std::function<bool(std::string_view source, std::string_view output_plain, RewriteMode)>
      has_ungrounded_expansion;
  std::function<std::string(std::string_view)> parse_cleanup_plain_text;
};

std::optional<std::string> source_for_ungrounded_cleanup_expansion(
    std::string_view source_text, std::string_view output_text, RewriteMode mode,
    const std::optional<std::string>& preset_id, const CleanupPolicyHooks& hooks);
std::optional<std::string> actual_cleanup_preset(const tivro::llm::LlmRequest& request);

// Normalises control characters and line breaks of a plain text.
std::string normalize_plain_text_controls(std::string_view text);
std::string finalize_local_rewrite_output(std::string_view mode_name, std::string_view output,
                                          bool assistant_rendering_allowed, bool semantic_rendering_allowed);

std::optional<std::string> latest_user_prompt_message(
    const std::vector<tivro::llm::PromptMessageSnapshot>& messages);

LlmPostProcessResult cancelled_llm_post_process_result(std::string_view text);
LlmPostProcessResult local_context_resize_failure_result(std::string_view text, const std::string& model_id);

}  // namespace tivro::commands::llm
