#include "app/commands/engine/checks.h"

#include "core/json.h"

namespace tivro::commands::engine {

nlohmann::ordered_json to_json(const MemoryCheck& c) {
  nlohmann::ordered_json j;
  j["available_mb"] = c.available_mb;
  j["required_mb"] = c.required_mb;
  j["has_sufficient_memory"] = c.has_sufficient_memory;
  j["min_free_mb"] = core::json_or_null(c.min_free_mb);
  j["recommendation"] = core::json_or_null(c.recommendation);
  return j;
}

bool get_local_asr_preparation_eligibility(std::string_view) {
  return true;
}

}  // namespace tivro::commands::engine
