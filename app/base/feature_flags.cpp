#include "app/base/feature_flags.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "app/base/regional_base_url.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::feature_flags {

namespace {

std::optional<std::string_view> env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  return std::string_view(raw);
}

bool env_flag(const char* name) {
  auto raw = env(name);
  if (!raw) return false;
  auto value = core::ascii_lower(core::ascii_trim(*raw));
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

}  // namespace

bool asr_biasing_verbose_logs_enabled() {
  static const bool enabled = env_flag("TIVRO_DEBUG_ASR_BIASING");
  return enabled;
}

bool parse_regional_dictation_enabled(std::optional<std::string_view> raw) {
  if (!raw) return true;
  auto value = core::ascii_lower(core::ascii_trim(*raw));
  return !(value.empty() || value == "0" || value == "false" || value == "no" || value == "off");
}

bool regional_dictation_enabled() {
  static const bool enabled = parse_regional_dictation_enabled(env("TIVRO_REGIONAL_DICTATION"));
  return enabled;
}

bool parse_regional_dictation_full_route(std::optional<std::string_view> raw) {
  if (!raw) return true;
  auto value = core::ascii_lower(core::ascii_trim(*raw));
  return value != "cleanup_only" && value != "cleanup";
}

bool regional_dictation_mode() {
  static const bool full = parse_regional_dictation_full_route(env("TIVRO_REGIONAL_DICTATION_MODE"));
  return full;
}

bool parse_regional_endpoint_set(std::optional<std::string_view> raw) {
  if (!raw || core::ascii_lower(core::ascii_trim(*raw)).empty()) return true;
  return accepted_regional_base_url(raw).has_value();
}

bool regional_dictation_endpoint_set() {
  static const bool set = parse_regional_endpoint_set(env("TIVRO_REGIONAL_DICTATION_BASE_URL"));
  return set;
}

CloudRouteOverride parse_cloud_route_override(std::optional<std::string_view> raw) {
  if (!raw) return CloudRouteOverride::Auto;
  auto value = core::ascii_lower(core::ascii_trim(*raw));
  if (value == "local") return CloudRouteOverride::Local;
  if (value == "cleanup_only" || value == "cleanup-only" || value == "cleanup")
    return CloudRouteOverride::CleanupOnly;
  if (value == "full_cloud" || value == "full-cloud" || value == "cloud")
    return CloudRouteOverride::FullCloud;
  if (value != "auto" && !value.empty())
    core::log::get("tivro::feature_flags")
        ->warn("Ignoring invalid TIVRO_MAC_CLOUD_ROUTE_OVERRIDE; using auto");
  return CloudRouteOverride::Auto;
}

CloudRouteOverride mac_cloud_route_override() {
  static const CloudRouteOverride value = parse_cloud_route_override(env("TIVRO_MAC_CLOUD_ROUTE_OVERRIDE"));
  return value;
}

std::optional<std::string_view> cloud_benchmark_tag() {
  static const std::string tag = [] {
    auto raw = env("TIVRO_CLOUD_BENCHMARK_TAG");
    if (!raw) return std::string();
    return std::string(core::ascii_trim(*raw));
  }();
  if (tag.empty()) return std::nullopt;
  return std::string_view(tag);
}

}  // namespace tivro::feature_flags
