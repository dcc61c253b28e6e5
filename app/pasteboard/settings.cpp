#include "app/pasteboard/settings.h"

#include <algorithm>
#include <cerrno>

#include "core/atomic_file.h"
#include "core/enum_text.h"
#include "core/expected.h"
#include "core/log.h"

namespace tivro::pasteboard {
namespace {

TIVRO_DEFINE_LOGGER("tivro::pasteboard::settings");

constexpr const char* kKeys[] = {"auto_paste_enabled", "clipboard_only_mode", "paste_delay_ms",
                                 "newline_handling",   "retry_count",         "retry_delay_ms"};

template <class T>
std::expected<T, core::JsonError> read_as(const core::Json& value, const char* key) {
  try {
    return value.get<T>();
  } catch (const std::exception& e) {
    return std::unexpected(
        core::JsonError{core::JsonErrorKind::Invalid, std::string("field '") + key + "': " + e.what()});
  }
}

std::expected<PasteSettings, core::JsonError> from_values(const core::Json* values[6]) {
  PasteSettings s;
  s.auto_paste_enabled = TIVRO_TRY(read_as<bool>(*values[0], kKeys[0]));
  s.clipboard_only_mode = TIVRO_TRY(read_as<bool>(*values[1], kKeys[1]));
  if (!values[2]->is_number_unsigned() &&
      !(values[2]->is_number_integer() && values[2]->get<std::int64_t>() >= 0))
    return std::unexpected(core::JsonError{core::JsonErrorKind::Invalid,
                                           "field 'paste_delay_ms': expected an unsigned integer"});
  s.paste_delay_ms = values[2]->get<std::uint64_t>();
  auto nh = newline_handling_from_json(*values[3]);
  if (!nh)
    return std::unexpected(
        core::JsonError{core::JsonErrorKind::Invalid, "field 'newline_handling': " + nh.error().message});
  s.newline_handling = *nh;
  if (!values[4]->is_number_integer() || values[4]->get<std::int64_t>() < 0 ||
      values[4]->get<std::uint64_t>() > UINT32_MAX)
    return std::unexpected(core::JsonError{core::JsonErrorKind::Invalid,
                                           "field 'retry_count': expected an unsigned 32-bit integer"});
  s.retry_count = values[4]->get<std::uint32_t>();
  if (!values[5]->is_number_unsigned() &&
      !(values[5]->is_number_integer() && values[5]->get<std::int64_t>() >= 0))
    return std::unexpected(core::JsonError{core::JsonErrorKind::Invalid,
                                           "field 'retry_delay_ms': expected an unsigned integer"});
  s.retry_delay_ms = values[5]->get<std::uint64_t>();
  return s;
}

}  // namespace

const char* newline_handling_name(NewlineHandling handling) {
  static constexpr auto kTexts =
      core::make_enum_texts<NewlineHandling>("NewlineHandling", "Preserve", "Remove", "Smart");
  return kTexts.text(handling).data();
}

std::expected<NewlineHandling, core::JsonError> newline_handling_from_json(const core::Json& json) {
  std::string name;
  if (json.is_string()) {
    name = json.get<std::string>();
  } else if (json.is_object() && json.size() == 1 && json.begin().value().is_null()) {
    name = json.begin().key();
  } else {
    return std::unexpected(
        core::JsonError{core::JsonErrorKind::Invalid, "expected one of `Preserve`, `Remove`, `Smart`"});
  }
  for (auto h : {NewlineHandling::Preserve, NewlineHandling::Remove, NewlineHandling::Smart})
    if (name == newline_handling_name(h)) return h;
  return std::unexpected(
      core::JsonError{core::JsonErrorKind::Invalid,
                      "unknown variant `" + name + "`, expected one of `Preserve`, `Remove`, `Smart`"});
}

PasteSettings clamped(PasteSettings s) {
  s.paste_delay_ms = std::min(s.paste_delay_ms, kMaxPasteDelayMs);
  s.retry_count = std::clamp(s.retry_count, kMinRetryCount, kMaxRetryCount);
  s.retry_delay_ms = std::min(s.retry_delay_ms, kMaxRetryDelayMs);
  return s;
}

core::Json to_json(const PasteSettings& s) {
  core::Json j = core::Json::object();
  j["auto_paste_enabled"] = s.auto_paste_enabled;
  j["clipboard_only_mode"] = s.clipboard_only_mode;
  j["paste_delay_ms"] = s.paste_delay_ms;
  j["newline_handling"] = newline_handling_name(s.newline_handling);
  j["retry_count"] = s.retry_count;
  j["retry_delay_ms"] = s.retry_delay_ms;
  return j;
}

std::expected<PasteSettings, core::JsonError> paste_settings_from_json(const core::Json& json) {
  const core::Json* values[6];
  if (json.is_array()) {
    if (json.size() != 6)
      return std::unexpected(
          core::JsonError{core::JsonErrorKind::Invalid,
                          "invalid length " + std::to_string(json.size()) + ", expected 6 elements"});
    for (std::size_t i = 0; i < 6; ++i) values[i] = &json[i];
    return from_values(values);
  }
  if (!json.is_object())
    return std::unexpected(core::JsonError{core::JsonErrorKind::Invalid, "expected a JSON object"});
  for (std::size_t i = 0; i < 6; ++i) {
    auto it = json.find(kKeys[i]);
    if (it == json.end())
      return std::unexpected(
          core::JsonError{core::JsonErrorKind::Missing, std::string("missing field '") + kKeys[i] + "'"});
    values[i] = &*it;
  }
  return from_values(values);
}

void PreferencesFile::set_path(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::optional<std::filesystem::path> PreferencesFile::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::expected<void, PasteError> PreferencesFile::save_key(const std::string& key, const core::Json& value) {
  std::lock_guard lock(mutex_);
  if (!path_) return core::fail(PasteErrorKind::Preferences, "Preferences path not initialized");
  core::Json doc = core::Json::object();
  auto text = core::read_file(*path_);
  if (text) {
    auto parsed = core::parse_json(*text);
    if (!parsed)
      return core::fail(PasteErrorKind::Preferences,
                        "preferences file is not valid JSON: " + parsed.error().message);
    if (!parsed->is_object())
      return core::fail(PasteErrorKind::Preferences, "preferences file is not a JSON object");
    doc = std::move(*parsed);
  } else if (text.error().code != ENOENT) {
    return core::fail(PasteErrorKind::Preferences, text.error().message);
  }
  doc[key] = value;
  auto written = core::write_file_atomically(*path_, core::to_json_text(doc, 2));
  if (!written) return core::fail(PasteErrorKind::Preferences, written.error().message);
  return {};
}

std::expected<std::optional<core::Json>, PasteError> PreferencesFile::load_key(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (!path_) return std::optional<core::Json>{};
  auto text = core::read_file(*path_);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<core::Json>{};
    return core::fail(PasteErrorKind::Preferences, text.error().message);
  }
  auto parsed = core::parse_json(*text);
  if (!parsed) return core::fail(PasteErrorKind::Preferences, parsed.error().message);
  if (!parsed->is_object())
    return core::fail(PasteErrorKind::Preferences, "preferences file is not a JSON object");
  auto it = parsed->find(key);
  if (it == parsed->end() || it->is_null()) return std::optional<core::Json>{};
  return std::optional<core::Json>(*it);
}

void persist_paste_settings(PreferencesFile& preferences, const PasteSettings& settings) {
  if (!preferences.path()) {
    logger()->warn("Preferences path not initialized; skipping paste settings persistence");
    return;
  }
  auto saved = preferences.save_key(kPasteSettingsKey, to_json(settings));
  if (!saved) logger()->error("Failed to save paste settings: {}", saved.error().message);
}

std::optional<PasteSettings> load_saved_paste_settings(const PreferencesFile& preferences) {
  auto value = preferences.load_key(kPasteSettingsKey);
  if (!value) {
    logger()->warn("Failed to read saved paste settings: {}", value.error().message);
    return std::nullopt;
  }
  if (!*value) return std::nullopt;
  auto settings = paste_settings_from_json(**value);
  if (!settings) {
    logger()->warn("Ignoring saved paste settings: {}", settings.error().message);
    return std::nullopt;
  }
  return clamped(*settings);
}

}  // namespace tivro::pasteboard
