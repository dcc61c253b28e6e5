#include "core/records/payload.h"

#include "core/json.h"

namespace tivro::core::records {

nlohmann::ordered_json to_json(const EdgePayload& e) {
  nlohmann::ordered_json j;
  j["from_id"] = e.from_id.str();
  j["to_id"] = e.to_id.str();
  j["rel"] = std::string(as_str(e.rel));
  j["origin"] = std::string(as_str(e.origin));
  j["confidence"] = core::json_or_null(e.confidence);
  j["status"] = std::string(as_str(e.status));
  j["speaker_id"] = core::json_or_null(e.speaker_id);
  return j;
}

std::expected<EdgePayload, JsonError> edge_from_json(const Json& json) {
  auto text = [&](const char* key) { return json_field<std::string>(json, key); };
  auto id = [&](const char* key) -> std::expected<RecordId, JsonError> {
    auto t = text(key);
    if (!t) return std::unexpected(t.error());
    auto parsed = RecordId::parse(*t);
    if (!parsed) return fail(JsonErrorKind::Invalid, parsed.error().display());
    return *parsed;
  };
  auto enumeration = [&]<class E>(const char* key, E& out) -> std::expected<void, JsonError> {
    auto t = text(key);
    if (!t) return std::unexpected(t.error());
    auto parsed = parse_enum<E>(*t);
    if (!parsed) return fail(JsonErrorKind::Invalid, parsed.error().display());
    out = *parsed;
    return {};
  };
  EdgePayload e;
  auto from = id("from_id");
  if (!from) return std::unexpected(from.error());
  auto to = id("to_id");
  if (!to) return std::unexpected(to.error());
  e.from_id = *from;
  e.to_id = *to;
  if (auto r = enumeration("rel", e.rel); !r) return std::unexpected(r.error());
  if (auto r = enumeration("origin", e.origin); !r) return std::unexpected(r.error());
  if (auto r = enumeration("status", e.status); !r) return std::unexpected(r.error());
  if (auto it = json.find("confidence"); it != json.end() && !it->is_null()) {
    if (!it->is_number()) return fail(JsonErrorKind::Invalid, "field 'confidence': expected a number");
    e.confidence = it->get<double>();
  }
  if (auto it = json.find("speaker_id"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) return fail(JsonErrorKind::Invalid, "field 'speaker_id': expected a string");
    e.speaker_id = it->get<std::string>();
  }
  return e;
}

std::string texts_to_json(const std::vector<std::string>& texts) {
  return to_json_text(Json(texts));
}

std::expected<std::vector<std::string>, RecordError> texts_from_json(const std::string& text) {
  auto doc = parse_json(text);
  if (!doc || !doc->is_array()) return std::unexpected(RecordError::storage("bad JSON list '" + text + "'"));
  std::vector<std::string> out;
  for (const auto& item : *doc) {
    if (!item.is_string()) return std::unexpected(RecordError::storage("bad JSON list '" + text + "'"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace tivro::core::records
