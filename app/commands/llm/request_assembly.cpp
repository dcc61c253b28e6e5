#include "app/commands/llm/request_assembly.h"

#include "app/commands/llm/language_codes.h"
#include "app/commands/llm/tiers.h"
#include "app/llm/env_values.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::commands::llm {

namespace env = tivro::llm::env;

namespace {
TIVRO_DEFINE_LOGGER("tivro::commands::llm");
}  // namespace

std::optional<tivro::llm::LlmRequest> build_rewrite_request_from_resolved_language(
    AssemblyServices& services, std::string text, std::string_view mode_name, std::string language,
    const RequestContext& context, bool cloud_profile, bool rich_text_allowed,
    tivro::llm::LlmRequest generation_options) {
  auto mode = rewrite_mode_from_name(mode_name);
  if (!mode) return std::nullopt;
  StyleServices empty_styles;
  StyleServices& styles = services.styles != nullptr ? *services.styles : empty_styles;
  auto group = resolve_style_group_for_request(mode_name, context.destination, context.bundle_id,
                                               context.style_group_hint, styles);
  tivro::llm::LlmRequest r = std::move(generation_options);
  if (group) {
    auto style = resolve_style_preset_prompt(styles, *group, language, cloud_profile);
    r.style_preset_id = style.style_preset_id;
    r.style_language = style.style_language;
    r.preset_prompt = style.prompt;
    r.style_enabled = style.style_enabled;
    r.style_group = *group;
  }
  auto emphasis =
      resolve_emphasis_modes_for_request(rich_text_allowed, mode_name, context, services.delivery_mode);
  if (emphasis) r.emphasis_mode = emphasis->emphasis_mode;
  r.task = context.task;
  r.destination = context.destination;
  r.target_language = normalize_target_language(context.target_language);
  r.guardrails_keep = context.guardrails_keep;
  r.guardrails_avoid = context.guardrails_avoid;
  r.guardrails_extra.clear();
  r.translate = context.translate;
  r.mode = *mode;
  r.text = std::move(text);
  r.language = std::move(language);
  r.style_prompt.reset();
  return r;
}

std::optional<std::string> normalize_target_language(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = core::ascii_trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return recognised_language_code(trimmed);
}

std::optional<std::string> fix_language_code_for_llm(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed(core::ascii_trim(*text));
  if (trimmed.empty()) return "en";
  std::string lower = core::ascii_lower(trimmed);
  if (lower == "auto" || lower == "multilingual-auto") return "auto";
  if (lower == "multilingual") {
    logger()->warn("Received 'multilingual' language code, defaulting to English");
    return "en";
  }
  if (auto code = recognised_language_code(trimmed)) return code;
  logger()->debug("LLM: received unknown/empty language '{}', defaulting to English", trimmed);
  return "en";
}

std::optional<DetectedLanguage> detect_language_code(std::string_view text,
                                                     const LanguageDetector& detector) {
  if (core::ascii_trim(text).empty() || !detector) return std::nullopt;
  auto found = detector(text);
  if (!found) return std::nullopt;
  DetectedLanguage out;
  out.language = found->first;
  out.code = fix_language_code_for_llm(found->first).value_or("en");
  out.confidence = found->second;
  out.reliable = found->second > 0.9;
  logger()->debug("Detected language {} -> '{}' (confidence {}, reliable={})", out.language, out.code,
                  out.confidence, out.reliable);
  return out;
}

LlmPrefillKey LlmPrefillKey::from_request(const tivro::llm::LlmRequest& r, std::string backend) {
  LlmPrefillKey k;
  k.local_backend = std::move(backend);
  k.mode = std::string(tivro::llm::as_str(r.mode));
  k.language = r.language;
  k.task = r.task;
  k.destination = r.destination;
  k.translate = r.translate;
  k.target_language = r.target_language;
  k.style_group = r.style_group;
  k.style_language = r.style_language;
  k.style_preset_id = r.style_preset_id;
  k.style_enabled = r.style_enabled;
  k.emphasis_mode = r.emphasis_mode;
  k.model_id = r.model_id;
  k.guardrails = !r.guardrails_keep.empty() || !r.guardrails_avoid.empty();
  return k;
}

std::vector<std::string> prefill_key_diff(const LlmPrefillKey& a, const LlmPrefillKey& b) {
  std::vector<std::string> out;
  auto check = [&](bool differs, const char* name) {
    if (differs) out.emplace_back(name);
  };
  check(a.local_backend != b.local_backend, "local_backend");
  check(a.mode != b.mode, "mode");
  check(a.language != b.language, "language");
  check(a.task != b.task, "task");
  check(a.destination != b.destination, "destination");
  check(a.translate != b.translate, "translate");
  check(a.target_language != b.target_language, "target_language");
  check(a.style_group != b.style_group, "style_group");
  check(a.style_language != b.style_language, "style_language");
  check(a.style_preset_id != b.style_preset_id, "style_preset_id");
  check(a.style_enabled != b.style_enabled, "style_enabled");
  check(a.emphasis_mode != b.emphasis_mode, "emphasis_mode");
  check(a.model_id != b.model_id, "model_id");
  check(a.guardrails != b.guardrails, "guardrails");
  return out;
}

std::optional<std::string> prefill_cache_decision(
    std::uint64_t previous_generation, std::uint64_t current_generation, std::uint64_t previous_slot_epoch,
    std::uint64_t current_slot_epoch, const LlmPrefillKey& previous_key, const LlmPrefillKey& new_key) {
  if (previous_generation != current_generation) return "cache_generation_mismatch";
  if (previous_slot_epoch != current_slot_epoch) return "slot_epoch_mismatch";
  if (!prefill_key_diff(previous_key, new_key).empty()) return "prompt_mismatch";
  return std::nullopt;
}

bool is_user_visible_llm_model(std::string_view model_id) {
  return model_id == kStandardModelId || model_id == kHighModelId;
}

std::filesystem::path local_llm_models_dir(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "llm-models";
}

}  // namespace tivro::commands::llm
