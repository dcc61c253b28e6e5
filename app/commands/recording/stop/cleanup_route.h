#pragma once
// Whether and where a dictation's text is cleaned up by a language model: on this device, through
// the cloud, or not at all; and the deadlines of a cloud clean-up.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/recording/stop/asr_route.h"
#include "app/commands/recording/stop/language_mode.h"

namespace tivro::commands::recording {

// "cjk", "mixed", "latin" or "unknown".
const char* cleanup_language_class(const std::optional<std::string>& language, std::string_view text);
uint64_t cleanup_size_units(std::string_view text, const std::optional<std::string>& language);
std::size_t cleanup_size_bucket(uint64_t units);
const char* cleanup_size_bucket_label(uint64_t units);

struct DesktopCleanupRouteInput {
  uint64_t cleanup_size_units = 0;
  LocalAsrFamily family = LocalAsrFamily::Other;
  DesktopPlatform platform = DesktopPlatform::Other;
  MacCloudRouteOverride route_override = MacCloudRouteOverride::Auto;
  bool cloud_transcription_enabled = false;
  bool cloud_cleanup_allowed = false;
  bool assistant_cloud_allowed = false;
  bool assistant_requested = false;
  bool local_cleanup_degraded = false;
  uint64_t local_cleanup_max_units = 180;
};

struct CleanupRouteDecision {
  std::string reason;
  bool use_cloud = false;
  bool operator==(const CleanupRouteDecision&) const = default;
};

CleanupRouteDecision select_desktop_cleanup_route(const DesktopCleanupRouteInput& input);
CleanupRouteDecision cleanup_route_for_cloud_pinned_dictation(CleanupRouteDecision decision,
                                                              bool cloud_pinned);

uint64_t regional_cleanup_server_deadline_ms(uint64_t text_chars, float audio_duration_s);
std::chrono::milliseconds regional_cleanup_outer_guard(uint32_t server_deadline_ms);

bool should_replace_history_transcript_for_transcript_only_delivery(
    bool transcript_only, const std::optional<std::string>& history_text);

// Clean-up skipped as too short for the job ("clean", "assistant", "translate", "meeting_summary"):
// text without letters or digits always; otherwise, except for the last three jobs, fewer than 12
// letters and digits when at least half are in scripts written without spaces, else fewer than 5
// words holding a letter or digit.
bool should_skip_dictation_cleanup(std::string_view text, std::string_view job);

// The job the short-dictation policy judges: assistant, translate, meeting summary or clean.
std::string short_dictation_job(bool assistant_requested, bool translate_mode, std::string_view mode);

// "regional audio upload ..." and "regional cloud ASR upload ..." failures leave the clean-up route open.
bool regional_cleanup_route_available_after_asr(bool normal_regional_dictation_recording,
                                                bool regional_configured,
                                                const std::optional<std::string>& regional_failure_reason);

// Everything the routing sequence reads from the stop run.
struct CleanupRouteInputs {
  std::string final_text;
  std::optional<std::string> language;
  std::string mode;
  PostAsrPolicy policy = PostAsrPolicy::Disabled;
  bool short_dictation_skip = false;
  bool assistant_requested = false;
  bool assistant_turn_runs = false;
  bool assistant_terminal_panel_error = false;
  bool cloud_pinned = false;
  bool normal_regional_dictation_recording = true;
  bool regional_cleanup_applied = false;
  bool regional_transcription_only = false;
  bool regional_cleanup_pending = false;
  bool regional_cleanup_unavailable = false;
  bool regional_session_failed = false;
  std::optional<std::string> regional_failure_reason;
  bool meeting_chat_focused = false;
  bool ask_transcript_only = false;
  bool light_cleanup_preference = false;
  uint32_t local_note_captures = 0;
  bool cloud_transcription_enabled = false;
  bool regional_dictation_enabled = false;
  bool regional_base_url_configured = false;
  LocalAsrFamily family = LocalAsrFamily::Other;
  DesktopPlatform platform = DesktopPlatform::Other;
  MacCloudRouteOverride route_override = MacCloudRouteOverride::Auto;
  uint64_t local_cleanup_max_units = 180;
  bool local_cleanup_degraded = false;
  std::string benchmark_tag;
  bool slow_cleanup_verbose_logs = false;
  std::optional<uint64_t> predicted_local_cleanup_ms;
  std::optional<uint64_t> local_cleanup_tail_ms_p75;
  std::optional<uint64_t> local_cleanup_ms_per_1k_p75;
  std::string session_id;
};

// The assistant policy: given (cloud acceleration on, cloud route chosen, local AI available),
// "local", "cloud" or "blocked".
using AssistantTurnPolicy = std::function<std::string(bool, bool, bool)>;

struct CleanupRoute {
  bool skip_llm_post_processing = false;
  bool light_cleanup_active = false;
  bool cloud_llm_permitted = false;
  bool local_ai_for_turn = false;
  bool cloud_cleanup_candidate = false;
  bool assistant_cloud_candidate = false;
  bool regional_cleanup_available = false;
  bool regional_agent_available = false;
  bool assistant_cloud_forced = false;
  bool assistant_cloud_allowed = false;
  bool cloud_cleanup_allowed = false;
  bool use_cloud_llm_for_cleanup = false;
  bool regional_cleanup_required = false;
  bool regional_agent_cleanup_bridge = false;
  bool local_route = false;
  bool llm_should_run = false;
  bool cloud_preference = false;  // cloud when set, unset otherwise
  CleanupRouteDecision decision;
  std::string route_reason;
  std::string selected_route;
  std::optional<std::string> assistant_policy_route;
  std::optional<std::string>
      failure_reason;               // "regional_cloud_cleanup_unavailable" when the cloud was dropped
  bool mark_attempt_cloud = false;  // the live dictation attempt goes to the cloud
  bool forced_cloud_agent_unavailable = false;  // the assistant panel must show "Cloud Agent unavailable"
  uint64_t cleanup_text_chars = 0;
  uint64_t cleanup_size_units = 0;
  std::size_t bucket = 0;
  std::string bucket_label;
  std::string language_class;
};

CleanupRoute decide_cleanup_route(const CleanupRouteInputs& in, const AssistantTurnPolicy& assistant_policy);

}  // namespace tivro::commands::recording
