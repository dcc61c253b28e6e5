#include "cloud-clients/dictation_finalize.h"

#include <algorithm>
#include <limits>

#include "core/json.h"

namespace tivro::cloud_clients {

std::optional<std::uint32_t> finalize_attempt_deadline_ms(std::uint32_t cap_ms,
                                                          std::chrono::nanoseconds remaining) {
  using namespace std::chrono;
  if (duration_cast<seconds>(remaining) < seconds(10)) return std::nullopt;
  const auto left_ms = duration_cast<milliseconds>(remaining - seconds(10)).count();
  const auto limited =
      static_cast<std::uint64_t>(std::min<std::int64_t>(left_ms, std::numeric_limits<std::uint32_t>::max()));
  if (limited < 1000) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(limited, cap_ms));
}

bool is_finalize_in_progress(int status, std::string_view body) {
  if (status != 409) return false;
  auto json = core::parse_json(body);
  if (!json || !json->is_object()) return false;
  auto error = json->find("error");
  if (error == json->end() || !error->is_object()) return false;
  auto code = error->find("code");
  return code != error->end() && code->is_string() && code->get<std::string>() == "finalize_in_progress";
}

}  // namespace tivro::cloud_clients
