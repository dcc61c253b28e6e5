#include "app/base/history_types.h"

#include "core/json.h"

namespace tivro::history_types {

namespace {
constexpr const char* kNames[] = {"forever", "days", "sizemb", "restart"};
}

std::expected<RetentionPolicy, core::JsonError> retention_policy_from_json(const core::Json& json) {
  auto type = core::json_field<std::string>(json, "policy_type");
  if (!type) return std::unexpected(type.error());
  RetentionPolicy p;
  bool known = false;
  for (int i = 0; i < 4; ++i)
    if (*type == kNames[i]) p.policy_type = static_cast<RetentionType>(i), known = true;
  if (!known)
    return core::fail(core::JsonErrorKind::Invalid, "unknown retention policy type '" + *type + "'");
  if (auto it = json.find("value"); it != json.end() && !it->is_null()) {
    if (!it->is_number_integer())
      return core::fail(core::JsonErrorKind::Invalid, "field 'value': expected an integer");
    p.value = it->get<std::int64_t>();
  }
  if ((p.policy_type == RetentionType::Days || p.policy_type == RetentionType::SizeMb) && p.value &&
      *p.value < 1)
    return core::fail(core::JsonErrorKind::Invalid, "retention value must be at least 1");
  return p;
}

core::Json to_json(const RetentionPolicy& p) {
  core::Json j;
  j["policy_type"] = kNames[static_cast<int>(p.policy_type)];
  j["value"] = core::json_or_null(p.value);
  return j;
}

}  // namespace tivro::history_types
