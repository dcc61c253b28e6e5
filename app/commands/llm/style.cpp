#include "app/commands/llm/style.h"

#include "app/commands/llm/language_codes.h"
#include "app/llm/env_values.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::commands::llm {

namespace env = tivro::llm::env;

namespace {
TIVRO_DEFINE_LOGGER("tivro::commands::llm");
}  // namespace

std::optional<std::string> resolve_style_group_for_request(std::string_view mode_name,
                                                           std::string_view destination,
                                                           const std::optional<std::string>& bundle_id,
                                                           const std::optional<std::string>& group_hint,
                                                           const StyleServices& services) {
  std::optional<std::string> group = group_hint;
  if (!group && bundle_id && services.group_for_bundle) group = services.group_for_bundle(*bundle_id);
  if (!group) {
    std::string d = core::ascii_lower(core::ascii_trim(destination));
    if (d == "email") group = "email";
    if (d == "chat") group = "work";
  }
  std::string m = core::ascii_lower(core::ascii_trim(mode_name));
  if (m == "email") return "email";
  if (m == "clean" || m == "message") return group.value_or("work");
  return std::nullopt;
}

std::expected<std::optional<tivro::llm::BuiltPresetPrompt>, LlmCommandError> with_style_presets(
    StyleServices& services, bool cloud_profile, const PresetAction& action) {
  if (cloud_profile) {
    std::lock_guard lock(services.cloud_mutex);
    if (!services.cloud_registry && services.load) {
      auto loaded = services.load(true);
      if (!loaded) return std::unexpected(loaded.error());
      services.cloud_registry = *loaded;
    }
    if (services.cloud_registry) return action(*services.cloud_registry);
  }
  std::lock_guard lock(services.local_mutex);
  if (!services.local_registry && services.load) {
    auto loaded = services.load(false);
    if (!loaded) return std::unexpected(loaded.error());
    services.local_registry = *loaded;
  }
  if (!services.local_registry)
    return core::fail(LlmCommandErrorKind::Presets, "Style presets not available");
  return action(*services.local_registry);
}

StyleResolution resolve_style_preset_prompt(StyleServices& services, const std::string& group,
                                            std::string_view language, bool cloud_profile) {
  std::string lang = recognised_language_code(language).value_or("en");
  const char* profile = cloud_profile ? "cloud" : "local";
  std::optional<StyleEntry> saved, effective;
  {
    std::lock_guard lock(services.store_mutex);
    if (services.store) {
      saved = services.store->get(group, lang);
      effective = services.store->resolve_effective(group, lang);
    }
  }
  std::optional<std::string> preset_id;
  if (effective) {
    if (!effective->enabled) {
      logger()->info(
          "Ignoring legacy disabled style flag; current style routing always resolves a preset "
          "(style_group={}, "
          "requested_language={}, saved_preset_id={}, profile={})",
          group, lang, effective->preset_id, profile);
    }
    if (!saved) {
      logger()->info(
          "Style prompt resolution fell back to the latest saved profile in the style group (style_group={}, "
          "requested_language={}, resolved_language={}, resolved_preset_id={}, profile={})",
          group, lang, effective->language, effective->preset_id, profile);
    }
    std::string id(core::ascii_trim(effective->preset_id));
    if (!id.empty()) preset_id = id;
  }
  if (!preset_id) {
    logger()->info(
        "Style prompt resolution using shipped default preset (style_group={}, requested_language={}, "
        "profile={}, "
        "reason={})",
        group, lang, profile, effective ? "empty_saved_preset" : "missing_saved_style");
  }
  StyleResolution out;
  auto built = with_style_presets(services, cloud_profile, [&](const StylePresetRegistry& registry) {
    return registry.resolve_prompt(group, preset_id, lang);
  });
  if (!built) {
    logger()->warn("Style presets unavailable: {}", built.error().message);
  } else if (*built) {
    out.style_preset_id = (*built)->preset_id;
    out.style_language = (*built)->language;
    out.prompt = **built;
  }
  out.style_enabled = true;
  return out;
}

}  // namespace tivro::commands::llm
