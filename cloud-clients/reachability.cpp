#include "cloud-clients/reachability.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/ascii.h"

namespace tivro::cloud_clients {

namespace {
// What these values are trimmed of.
constexpr std::string_view kBlank = " \t\r\n";

struct ProbeState {
  std::mutex mutex;
  std::function<Reachability()> probe;
  core::Clock* clock = &core::system_clock();
  std::optional<std::pair<Reachability, core::Clock::time_point>> cached;
};
ProbeState& state() {
  static ProbeState s;
  return s;
}
}  // namespace

Reachability check_reachability() {
  if (const char* v = std::getenv("TIVRO_DISABLE_OFFLINE_PREFLIGHT")) {
    const auto t = core::ascii_trim(v, kBlank);
    if (!t.empty() && t != "0") return Reachability::Unknown;
  }
  auto& s = state();
  std::lock_guard l(s.mutex);
  const auto now = s.clock->now();
  if (s.cached && now - s.cached->second < std::chrono::seconds(2)) return s.cached->first;
  Reachability r = s.probe ? s.probe() : Reachability::Unknown;
  s.cached = std::pair{r, now};
  return r;
}

void set_reachability_probe(std::function<Reachability()> probe, core::Clock& clock) {
  auto& s = state();
  std::lock_guard l(s.mutex);
  s.probe = std::move(probe);
  s.clock = &clock;
  s.cached.reset();
}

bool is_likely_offline_error(const core::HttpError& error) {
  if (error.kind == core::HttpError::Kind::Connect || error.kind == core::HttpError::Kind::Resolve)
    return true;
  static constexpr std::string_view needles[] = {"dns",
                                                 "resolve",
                                                 "no such host",
                                                 "nodename nor servname",
                                                 "name or service not known",
                                                 "temporary failure in name resolution"};
  for (const auto& cause : error.causes) {
    const std::string lower = core::ascii_lower(cause);
    for (auto n : needles)
      if (lower.find(n) != std::string::npos) return true;
  }
  return false;
}

std::string format_offline_error(std::string_view text) {
  const auto t = core::ascii_trim(text, kBlank);
  return "OFFLINE: " + std::string(t.empty() ? "offline" : t);
}

std::optional<std::string> cloud_header_value(const core::HttpResponse& response, std::string_view name) {
  auto v = response.header(name);
  if (!v) return std::nullopt;
  for (unsigned char c : *v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  const auto t = core::ascii_trim(*v, kBlank);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace tivro::cloud_clients
