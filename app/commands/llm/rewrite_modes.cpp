#include "app/commands/llm/rewrite_modes.h"

#include <array>
#include <unordered_set>

#include "app/llm/env_values.h"
#include "core/ascii.h"
#include "core/enum_text.h"
#include "core/utf8.h"

namespace tivro::commands::llm {

namespace env = tivro::llm::env;

namespace {

std::string norm(std::string_view s) {
  return core::ascii_lower(core::ascii_trim(s));
}

bool is_semantic(const std::string& m) {
  return m == "clean" || m == "message" || m == "email" || m == "note" || m == "translate";
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kWrapperTags{{
    {"<out>", "</out>"},
    {"<cleaned>", "</cleaned>"},
    {"<email>", "</email>"},
    {"<message>", "</message>"},
    {"<note>", "</note>"},
}};

}  // namespace

std::optional<RewriteMode> rewrite_mode_from_name(std::string_view name) {
  std::string m = norm(name);
  if (m == "message") return RewriteMode::Clean;  // the older name of the clean mode
  return core::enum_from_text<RewriteMode>(m);
}

bool uses_semantic_writing_output(std::string_view mode_name) {
  return is_semantic(norm(mode_name));
}

bool should_resolve_browser_emphasis_target(std::string_view destination, std::string_view mode_name) {
  std::string d = norm(destination);
  std::string m = norm(mode_name);
  return d == "chat" || d == "email" || m == "assistant" || is_semantic(m);
}

std::optional<EmphasisModes> resolve_emphasis_modes_for_request(bool rich_text_allowed,
                                                                std::string_view mode_name,
                                                                const RequestContext& context,
                                                                const DeliveryModeLookup& delivery_mode) {
  std::string m = norm(mode_name);
  if (m != "assistant" && !is_semantic(m)) return std::nullopt;
  EmphasisModes out;
  out.delivery_mode = delivery_mode ? delivery_mode(context.bundle_id, context.site) : std::string("none");
  if (m != "assistant" && rich_text_allowed) {
    out.emphasis_mode = out.delivery_mode == "none" ? "none" : "rich_text_html";
  }
  return out;
}

std::optional<std::string> resolve_emphasis_mode_for_request(bool rich_text_allowed,
                                                             std::string_view mode_name,
                                                             const RequestContext& context,
                                                             const DeliveryModeLookup& delivery_mode) {
  auto pair = resolve_emphasis_modes_for_request(rich_text_allowed, mode_name, context, delivery_mode);
  if (!pair) return std::nullopt;
  return pair->emphasis_mode;
}

std::string strip_control_header_block(std::string_view text) {
  std::string_view rest = text;
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
  rest = core::ascii_trim_start(rest);
  if (!rest.starts_with("<<TASK:")) return std::string(text);
  std::string_view result;
  if (auto blank = rest.find("\n\n"); blank != std::string_view::npos) {
    result = rest.substr(blank + 2);
  } else if (auto nl = rest.find('\n'); nl != std::string_view::npos) {
    result = rest.substr(nl + 1);
  } else {
    return {};
  }
  while (!result.empty() && result.front() == '\n') result.remove_prefix(1);
  return std::string(result);
}

std::string strip_llm_wrapper_tags(std::string_view text) {
  std::string_view t = core::ascii_trim(text);
  if (t.empty()) return {};
  for (auto [open, close] : kWrapperTags) {
    auto o = t.find(open);
    if (o == std::string_view::npos) continue;
    auto after = t.substr(o + open.size());
    auto c = after.find(close);
    if (c == std::string_view::npos) continue;
    return std::string(core::ascii_trim(after.substr(0, c)));
  }
  for (auto [open, close] : kWrapperTags) {
    if (!t.starts_with(open)) continue;
    std::string_view rest = t.substr(open.size());
    rest = core::ascii_trim_start(rest);
    if (rest.ends_with(close)) {
      rest.remove_suffix(close.size());
      rest = core::ascii_trim_end(rest);
    }
    return std::string(rest);
  }
  return std::string(t);
}

std::vector<std::string> coverage_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  bool in_tag = false;
  auto end_word = [&] {
    if (current.size() >= 4) words.push_back(current);
    current.clear();
  };
  for (const char32_t c : core::decode_utf8(text)) {
    if (in_tag) {
      if (c == '>') in_tag = false;
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      current += core::ascii_to_lower(static_cast<char>(c));
    } else if (c == '\'' || c == '-') {
      if (!current.empty()) current += static_cast<char>(c);
    } else if (c == '<') {
      end_word();
      in_tag = true;
    } else {
      end_word();
    }
  }
  end_word();
  return words;
}

std::optional<float> cleanup_source_coverage(std::string_view source_text, std::string_view output_text) {
  auto source_words = coverage_words(source_text);
  std::unordered_set<std::string> source(source_words.begin(), source_words.end());
  if (source.size() < 40) return std::nullopt;
  auto output = coverage_words(output_text);
  if (output.size() <= 14) return std::nullopt;
  std::size_t hits = 0;
  for (const auto& w : output) hits += source.contains(w) ? 1 : 0;
  return static_cast<float>(hits) / static_cast<float>(output.size());
}

std::optional<std::string> source_for_ungrounded_cleanup_expansion(
    std::string_view source_text, std::string_view output_text, RewriteMode mode,
    const std::optional<std::string>& preset_id, const CleanupPolicyHooks& hooks) {
  if (!hooks.expansion_guard_enabled || !hooks.has_ungrounded_expansion) return std::nullopt;
  if (!hooks.expansion_guard_enabled(mode, preset_id)) return std::nullopt;
  std::string plain =
      hooks.parse_cleanup_plain_text ? hooks.parse_cleanup_plain_text(output_text) : std::string(output_text);
  if (hooks.has_ungrounded_expansion(source_text, plain, mode)) return std::string(source_text);
  return std::nullopt;
}

std::optional<std::string> actual_cleanup_preset(const tivro::llm::LlmRequest& request) {
  if (!request.preset_prompt) return std::nullopt;
  if (core::ascii_trim(request.preset_prompt->system_text).empty() &&
      core::ascii_trim(request.preset_prompt->user_text).empty()) {
    return std::nullopt;
  }
  return request.preset_prompt->preset_id;
}

std::string normalize_plain_text_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\t' || c == '\n' || static_cast<unsigned char>(c) >= 0x20 || c < 0) {
      if (c != 0x7f) out += c;
    }
  }
  return out;
}

std::string finalize_local_rewrite_output(std::string_view mode_name, std::string_view output,
                                          bool assistant_rendering_allowed, bool semantic_rendering_allowed) {
  if (!(assistant_rendering_allowed && semantic_rendering_allowed))
    return normalize_plain_text_controls(output);
  std::string m = norm(mode_name);
  if (m == "assistant" || is_semantic(m)) {
    // The plain form of the rendered markup: strong-emphasis markers dropped.
    std::string plain = normalize_plain_text_controls(output);
    for (auto pos = plain.find("**"); pos != std::string::npos; pos = plain.find("**", pos))
      plain.erase(pos, 2);
    return plain;
  }
  return std::string(output);
}

std::optional<std::string> latest_user_prompt_message(
    const std::vector<tivro::llm::PromptMessageSnapshot>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == "user") return it->content;
  }
  return std::nullopt;
}

LlmPostProcessResult cancelled_llm_post_process_result(std::string_view text) {
  LlmPostProcessResult r;
  r.final_text = strip_control_header_block(text);
  return r;
}

LlmPostProcessResult local_context_resize_failure_result(std::string_view text, const std::string& model_id) {
  LlmPostProcessResult r;
  r.final_text = strip_control_header_block(text);
  r.model_id = model_id;
  r.failure_code = "local_context_resize_failed";
  r.local_failure_fallback = true;
  return r;
}

}  // namespace tivro::commands::llm
