#include "app/pasteboard/target_resolution.h"

#include <limits>

#include "core/log.h"

namespace tivro::pasteboard {

bool fallback_context_is_fresh(const focus_inspector::AppInfo& info, std::uint64_t now_ms) {
  if (info.detected_at > std::numeric_limits<std::uint64_t>::max() / 1000) return true;
  auto detected_ms = info.detected_at * 1000;
  auto age = now_ms > detected_ms ? now_ms - detected_ms : 0;
  return age <= kFallbackContextMaxAgeMs;
}

AutopasteTargetResolution resolve_autopaste_target_resolution(
    const std::optional<SourceApplication>& source, std::optional<focus_inspector::AppInfo> fallback,
    const PasteSessionContext& context, std::uint64_t now_ms) {
  if (fallback && focus_inspector::is_app_bundle_id(fallback->bundle_id)) fallback.reset();
  if (fallback && !fallback_context_is_fresh(*fallback, now_ms)) {
    core::log::get("tivro::pasteboard")
        ->info(
            "AutoPaste: skipping stale fallback app context app_name_len={} bundle_id_len={} process_id={} "
            "detected_at={}",
            fallback->name.size(), fallback->bundle_id.size(), fallback->process_id, fallback->detected_at);
    fallback.reset();
  }

  AutopasteTargetResolution r;
  if (source) {
    r.source_bundle_id = source->bundle_id;
    r.source_pid = source->pid;
  }
  if (fallback) {
    r.fallback_bundle_id = fallback->bundle_id;
    r.fallback_app_name = fallback->name;
    r.fallback_pid = fallback->process_id;
  }

  if (source && source->bundle_id && !focus_inspector::is_app_bundle_id(*source->bundle_id)) {
    r.target_bundle_id = source->bundle_id;
    r.target_pid = source->pid;
  } else if (fallback) {
    r.target_bundle_id = fallback->bundle_id;
    r.target_app_name = fallback->name;
    r.target_pid = fallback->process_id;
    r.target_from_fallback = true;
  } else if (!context.bundle_id || !focus_inspector::is_app_bundle_id(*context.bundle_id)) {
    r.target_bundle_id = context.bundle_id;
    r.target_app_name = context.app_name;
    r.target_pid = context.pid;
  } else {
    r.target_is_self = true;
  }
  return r;
}

}  // namespace tivro::pasteboard
