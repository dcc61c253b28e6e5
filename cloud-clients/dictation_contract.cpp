#include "cloud-clients/dictation_contract.h"

namespace tivro::cloud_clients {

std::optional<std::string> valid_attempt_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return std::nullopt;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return std::nullopt;
  return std::string(id);
}

core::HttpHeaders DictationCorrelation::header_map() const {
  core::HttpHeaders h;
  if (attempt_id)
    if (auto id = valid_attempt_id(*attempt_id)) h.emplace_back("x-tivro-attempt-id", *id);
  if (diagnostics_off) h.emplace_back("x-tivro-diagnostics", "off");
  return h;
}

}  // namespace tivro::cloud_clients
