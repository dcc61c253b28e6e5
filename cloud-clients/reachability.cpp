#include "cloud-clients/reachability.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace tivro::cloud_clients {

namespace {
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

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
    auto t = trim(v);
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
    std::string lower(cause);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (auto n : needles)
      if (lower.find(n) != std::string::npos) return true;
  }
  return false;
}

std::string format_offline_error(std::string_view text) {
  auto t = trim(text);
  return "OFFLINE: " + (t.empty() ? std::string("offline") : t);
}

std::optional<std::string> cloud_header_value(const core::HttpResponse& response, std::string_view name) {
  auto v = response.header(name);
  if (!v) return std::nullopt;
  for (unsigned char c : *v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  auto t = trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace tivro::cloud_clients
