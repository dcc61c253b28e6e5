#pragma once
// Correlation of one dictation attempt with the service: the attempt id header (only a well-formed
// id becomes a header) and the diagnostics-off header.

#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"

namespace tivro::cloud_clients {

// 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_".
std::optional<std::string> valid_attempt_id(std::string_view id);

struct DictationCorrelation {
  std::optional<std::string> attempt_id;
  bool diagnostics_off = false;

  // "x-tivro-attempt-id" (valid ids only), then "x-tivro-diagnostics: off" when switched off.
  core::HttpHeaders header_map() const;
};

}  // namespace tivro::cloud_clients
