#include "core/json.h"

#include <set>
#include <vector>

namespace tivro::core {

std::expected<Json, JsonError> parse_json(std::string_view text) {
  // The parser callback sees every key; one set of seen keys per open object finds repeats.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second && duplicate.empty()) {
          duplicate = key;
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback);
    if (!duplicate.empty()) return fail(JsonErrorKind::DuplicateKey, "duplicate key '" + duplicate + "'");
    return value;
  } catch (const Json::exception& e) {
    return fail(JsonErrorKind::Syntax, e.what());
  }
}

std::string to_json_text(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tivro::core
