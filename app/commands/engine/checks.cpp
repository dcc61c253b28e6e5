#include "app/commands/engine/checks.h"

namespace tivro::commands::engine {

nlohmann::ordered_json to_json(const MemoryCheck& c) {
  nlohmann::ordered_json j;
  j["available_mb"] = c.available_mb;
  j["required_mb"] = c.required_mb;
  j["has_sufficient_memory"] = c.has_sufficient_memory;
  j["min_free_mb"] = c.min_free_mb ? nlohmann::ordered_json(*c.min_free_mb) : nlohmann::ordered_json(nullptr);
  j["recommendation"] =
      c.recommendation ? nlohmann::ordered_json(*c.recommendation) : nlohmann::ordered_json(nullptr);
  return j;
}

bool get_local_asr_preparation_eligibility(std::string_view) {
  return true;
}

}  // namespace tivro::commands::engine
