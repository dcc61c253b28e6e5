#pragma once
// Which application receives a paste: the application the recording started in, a fresh fallback
// application context, or the paste's own context, in that order; never this program itself.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pasteboard/focus_inspector.h"
#include "app/pasteboard/session_context.h"

namespace tivro::pasteboard {

struct AutopasteTargetResolution {
  std::optional<std::string> source_bundle_id;
  std::optional<std::int32_t> source_pid;
  std::optional<std::string> fallback_bundle_id;
  std::optional<std::string> fallback_app_name;
  std::optional<std::int32_t> fallback_pid;
  std::optional<std::string> target_bundle_id;
  std::optional<std::string> target_app_name;
  std::optional<std::int32_t> target_pid;
  bool target_from_fallback = false;
  bool target_is_self = false;
};

// A fallback context older than this is no longer trusted to name the application in front.
inline constexpr std::uint64_t kFallbackContextMaxAgeMs = 10'000;

bool fallback_context_is_fresh(const focus_inspector::AppInfo& info, std::uint64_t now_ms);

AutopasteTargetResolution resolve_autopaste_target_resolution(
    const std::optional<SourceApplication>& source, std::optional<focus_inspector::AppInfo> fallback,
    const PasteSessionContext& context, std::uint64_t now_ms);

}  // namespace tivro::pasteboard
