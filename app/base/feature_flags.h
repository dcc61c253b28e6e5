#pragma once
// Switches read from the environment once per process.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tivro::feature_flags {

// True when TIVRO_DEBUG_ASR_BIASING, trimmed and lower-cased, is "1", "true", "yes" or "on". Read on
// the first call; the answer holds for the life of the process.
bool asr_biasing_verbose_logs_enabled();

// --- the regional (cloud) dictation route. Each accessor reads its variable on the first call; the
// parse functions hold the rules so they can be checked without touching the environment.

// TIVRO_REGIONAL_DICTATION: on when unset; off for "", "0", "false", "no", "off" (trimmed, any case).
bool parse_regional_dictation_enabled(std::optional<std::string_view> raw);
bool regional_dictation_enabled();

// TIVRO_REGIONAL_DICTATION_MODE: false (clean-up only) for "cleanup_only" or "cleanup"; true (recognition
// and clean-up) otherwise and when unset.
bool parse_regional_dictation_full_route(std::optional<std::string_view> raw);
bool regional_dictation_mode();

// Whether a regional endpoint is available: the built-in one when TIVRO_REGIONAL_DICTATION_BASE_URL is
// unset or empty, else the override only when it is https (or http to a loopback host).
bool parse_regional_endpoint_set(std::optional<std::string_view> raw);
bool regional_dictation_endpoint_set();

// TIVRO_MAC_CLOUD_ROUTE_OVERRIDE.
enum class CloudRouteOverride : std::uint8_t { Auto = 0, Local = 1, CleanupOnly = 2, FullCloud = 3 };
CloudRouteOverride parse_cloud_route_override(std::optional<std::string_view> raw);
CloudRouteOverride mac_cloud_route_override();

// TIVRO_CLOUD_BENCHMARK_TAG (trimmed; none when unset or empty); only logged.
std::optional<std::string_view> cloud_benchmark_tag();

}  // namespace tivro::feature_flags
