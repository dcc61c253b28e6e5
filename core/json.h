#pragma once
// JSON on nlohmann/json with the program's rules: objects keep their keys in insertion order (payloads
// and files have a fixed key order), parsing refuses duplicate keys (two values for one key is
// ambiguous input, not something to resolve silently), failures are values, and writing never throws
// on invalid UTF-8.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tivro::core {

using Json = nlohmann::ordered_json;

// Syntax: not one well-formed JSON document. DuplicateKey: an object repeats a key. Missing: a
// required member is absent. Invalid: a value has the wrong type or an unknown value.
enum class JsonErrorKind { Syntax, DuplicateKey, Missing, Invalid };
using JsonError = Error<JsonErrorKind>;

// Parses one JSON document; a repeated key in any object is an error.
[[nodiscard]] std::expected<Json, JsonError> parse_json(std::string_view text);

// The value, or null when it is absent: the payloads' form of an optional field.
template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Serialises compactly (or indented when indent >= 0); invalid UTF-8 in strings becomes U+FFFD.
std::string to_json_text(const Json& value, int indent = -1);

// Reads `key` of an object as T: errors name the key ("missing field 'x'", "field 'x': ...").
template <class T>
[[nodiscard]] std::expected<T, JsonError> json_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return fail(JsonErrorKind::Invalid, "expected a JSON object");
  auto it = object.find(key);
  if (it == object.end()) return fail(JsonErrorKind::Missing, "missing field '" + std::string(key) + "'");
  try {
    return it->template get<T>();
  } catch (const Json::exception& e) {
    return fail(JsonErrorKind::Invalid, "field '" + std::string(key) + "': " + e.what());
  }
}

// As json_field, but an absent key or null gives `fallback`.
template <class T>
[[nodiscard]] std::expected<T, JsonError> json_field_or(const Json& object, std::string_view key,
                                                        T fallback) {
  if (!object.is_object()) return fail(JsonErrorKind::Invalid, "expected a JSON object");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return json_field<T>(object, key);
}

}  // namespace tivro::core
