#pragma once
// A dictation's language-model request assembled from a mode name, a resolved language and the
// request context; language codes for the model; and whether a prompt prefilled on the local server
// can be reused for a request.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/llm/rewrite_modes.h"
#include "app/commands/llm/style.h"
#include "app/llm/types.h"

namespace tivro::commands::llm {

struct AssemblyServices {
  StyleServices* styles = nullptr;
  DeliveryModeLookup delivery_mode;
};

std::optional<tivro::llm::LlmRequest> build_rewrite_request_from_resolved_language(
    AssemblyServices& services, std::string text, std::string_view mode_name, std::string language,
    const RequestContext& context, bool cloud_profile, bool rich_text_allowed,
    tivro::llm::LlmRequest generation_options);

std::optional<std::string> normalize_target_language(const std::optional<std::string>& text);
std::optional<std::string> fix_language_code_for_llm(const std::optional<std::string>& text);

struct DetectedLanguage {
  std::string code;
  double confidence = 0;
  bool reliable = false;
  std::string language;
};
// The statistical detector: a three-letter code and a confidence in 0..1, or none.
using LanguageDetector = std::function<std::optional<std::pair<std::string, double>>(std::string_view text)>;
std::optional<DetectedLanguage> detect_language_code(std::string_view text, const LanguageDetector& detector);

struct LlmPrefillKey {
  std::string local_backend;
  std::string mode;
  std::string language;
  std::string task;
  std::string destination;
  bool translate = false;
  std::optional<std::string> target_language;
  std::optional<std::string> style_group;
  std::optional<std::string> style_language;
  std::optional<std::string> style_preset_id;
  std::optional<bool> style_enabled;
  std::optional<std::string> emphasis_mode;
  std::optional<std::string> model_id;
  bool guardrails = false;

  static LlmPrefillKey from_request(const tivro::llm::LlmRequest& request, std::string backend);
};

std::vector<std::string> prefill_key_diff(const LlmPrefillKey& previous, const LlmPrefillKey& next);
std::optional<std::string> prefill_cache_decision(
    std::uint64_t previous_generation, std::uint64_t current_generation, std::uint64_t previous_slot_epoch,
    std::uint64_t current_slot_epoch, const LlmPrefillKey& previous_key, const LlmPrefillKey& new_key);

bool is_user_visible_llm_model(std::string_view model_id);
std::filesystem::path local_llm_models_dir(const std::filesystem::path& app_data_dir);

}  // namespace tivro::commands::llm
