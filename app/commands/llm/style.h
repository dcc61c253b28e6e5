#pragma once
// The style group of a request (personal, work, email) and the preset prompt that carries the
// user's saved style for that group and language. Preset registries are loaded lazily, once per
// profile (local model or cloud), and cached.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/llm/error.h"
#include "app/llm/types.h"

namespace tivro::commands::llm {

struct StyleEntry {
  std::string language;
  std::string preset_id;
  bool enabled = true;
};

// The user's saved styles.
class StyleStore {
 public:
  virtual ~StyleStore() = default;
  virtual std::optional<StyleEntry> get(std::string_view group, std::string_view language) const = 0;
  // Falls back to the latest saved entry of the group.
  virtual std::optional<StyleEntry> resolve_effective(std::string_view group,
                                                      std::string_view language) const = 0;
};

// The shipped presets of one profile.
class StylePresetRegistry {
 public:
  virtual ~StylePresetRegistry() = default;
  // The preset of that id in the group, else the group's default, built for the language.
  virtual std::optional<tivro::llm::BuiltPresetPrompt> resolve_prompt(
      std::string_view group, const std::optional<std::string>& preset_id,
      std::string_view language) const = 0;
};

// The style slots the application state holds, each under its own lock.
struct StyleServices {
  std::mutex store_mutex;
  std::shared_ptr<const StyleStore> store;
  std::mutex local_mutex;
  std::shared_ptr<const StylePresetRegistry> local_registry;
  std::mutex cloud_mutex;
  std::shared_ptr<const StylePresetRegistry> cloud_registry;
  // Loads a profile's registry: an error, or none when the profile has no presets folder.
  std::function<std::expected<std::shared_ptr<const StylePresetRegistry>, LlmCommandError>(
      bool cloud_profile)>
      load;
  // The style group of a destination application (none when unknown).
  std::function<std::optional<std::string>(std::string_view bundle_id)> group_for_bundle;
};

std::optional<std::string> resolve_style_group_for_request(std::string_view mode_name,
                                                           std::string_view destination,
                                                           const std::optional<std::string>& bundle_id,
                                                           const std::optional<std::string>& group_hint,
                                                           const StyleServices& services);

struct StyleResolution {
  std::optional<std::string> style_preset_id;
  std::optional<std::string> style_language;
  std::optional<tivro::llm::BuiltPresetPrompt> prompt;
  bool style_enabled = true;
};

StyleResolution resolve_style_preset_prompt(StyleServices& services, const std::string& group,
                                            std::string_view language, bool cloud_profile);

using PresetAction = std::function<std::optional<tivro::llm::BuiltPresetPrompt>(const StylePresetRegistry&)>;
[[nodiscard]] std::expected<std::optional<tivro::llm::BuiltPresetPrompt>, LlmCommandError> with_style_presets(
    StyleServices& services, bool cloud_profile, const PresetAction& action);

}  // namespace tivro::commands::llm
