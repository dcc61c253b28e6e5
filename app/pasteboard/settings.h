#pragma once
// The user's paste preferences, their JSON form and their place in the preferences file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/pasteboard/error.h"
#include "core/json.h"

namespace tivro::pasteboard {

enum class NewlineHandling { Preserve, Remove, Smart };
const char* newline_handling_name(NewlineHandling handling);
[[nodiscard]] std::expected<NewlineHandling, core::JsonError> newline_handling_from_json(
    const core::Json& json);

struct PasteSettings {
  bool auto_paste_enabled = true;
  bool clipboard_only_mode = false;
  std::uint64_t paste_delay_ms = 0;
  NewlineHandling newline_handling = NewlineHandling::Smart;
  std::uint32_t retry_count = 3;
  std::uint64_t retry_delay_ms = 100;
  bool operator==(const PasteSettings&) const = default;
};

// Bounds that keep a paste run from waiting for minutes inside the one paste lock: any delay or count
// the file or the interface gives is brought into these ranges when it is stored or loaded.
inline constexpr std::uint64_t kMaxPasteDelayMs = 5000;
inline constexpr std::uint32_t kMinRetryCount = 1;
inline constexpr std::uint32_t kMaxRetryCount = 10;
inline constexpr std::uint64_t kMaxRetryDelayMs = 2000;
PasteSettings clamped(PasteSettings settings);

core::Json to_json(const PasteSettings& settings);
// From an object with all six keys (unknown keys ignored) or an array of the six values in order.
[[nodiscard]] std::expected<PasteSettings, core::JsonError> paste_settings_from_json(const core::Json& json);

// Access to the preferences file (preferences.json) by key. The path is unknown until start-up
// finds the data folder.
class PreferencesFile {
 public:
  explicit PreferencesFile(std::optional<std::filesystem::path> path = std::nullopt)
      : path_(std::move(path)) {}

  void set_path(std::filesystem::path path);
  std::optional<std::filesystem::path> path() const;

  // Sets `key` in the file (other keys kept) and saves it whole; errors are for the log.
  [[nodiscard]] std::expected<void, PasteError> save_key(const std::string& key, const core::Json& value);
  // The value of `key`, or nothing when the file or the key is missing.
  [[nodiscard]] std::expected<std::optional<core::Json>, PasteError> load_key(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

inline constexpr const char* kPasteSettingsKey = "paste_settings";

// Writes the settings under "paste_settings"; failures are logged, never returned.
void persist_paste_settings(PreferencesFile& preferences, const PasteSettings& settings);

// The saved settings, clamped, when the file has valid ones; a broken value is logged and ignored.
std::optional<PasteSettings> load_saved_paste_settings(const PreferencesFile& preferences);

}  // namespace tivro::pasteboard
