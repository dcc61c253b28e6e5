#include "app/commands/recording/stop/cleanup_route.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/base/language.h"
#include "app/commands/recording/stop/emphasis.h"
#include "core/enum_text.h"
#include "core/log.h"
#include "core/shaping/char_classes.h"
#include "core/utf8.h"

namespace tivro::commands::recording {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::stop");

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

bool is_cjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

uint64_t sat_mul(uint64_t a, uint64_t b) {
  return (b != 0 && a > kMax / b) ? kMax : a * b;
}

const char* override_label(MacCloudRouteOverride o) {
  static constexpr auto kTexts = core::make_enum_texts<MacCloudRouteOverride>(
      "MacCloudRouteOverride", "auto", "local", "cleanup_only", "full_cloud");
  return kTexts.text(o).data();
}

const char* platform_name(DesktopPlatform p) {
  static constexpr auto kTexts = core::make_enum_texts<DesktopPlatform>(
      "DesktopPlatform", "Windows", "MacosAppleSilicon", "MacosIntel", "Other");
  return kTexts.text(p).data();
}

}  // namespace

const char* cleanup_language_class(const std::optional<std::string>& language, std::string_view text) {
  const auto lang = language ? language::normalize_language_code(*language) : std::string();
  if (lang == "zh" || lang == "yue" || lang == "ja" || lang == "ko") return "cjk";
  if (lang == "all" || lang == "auto" || lang == "multi" || lang == "multilingual") return "mixed";
  uint64_t n = 0, g = 0;
  for (char32_t c : core::decode_utf8(text)) {
    if (core::is_unicode_white_space(c)) continue;
    ++n;
    if (is_cjk(c)) ++g;
  }
  if (n - 1 < 2 * g) return "cjk";  // unsigned: an empty text wraps and never qualifies
  return lang.empty() ? "unknown" : "latin";
}

uint64_t cleanup_size_units(std::string_view text, const std::optional<std::string>& language) {
  uint64_t n = 0;
  for (char32_t c : core::decode_utf8(text))
    if (!core::is_unicode_white_space(c)) ++n;
  const std::string_view cls = cleanup_language_class(language, text);
  if (cls == "cjk") return sat_mul(n, 2);
  if (cls == "latin") return n;
  const uint64_t three_n = sat_mul(n, 3);
  return three_n == kMax ? kMax : (three_n + 1) / 2;
}

std::size_t cleanup_size_bucket(uint64_t units) {
  if (units < 80) return 0;
  if (units < 180) return 1;
  if (units < 400) return 2;
  return 3;
}

const char* cleanup_size_bucket_label(uint64_t units) {
  static constexpr const char* kLabels[] = {"tiny", "short", "medium", "long"};
  return kLabels[cleanup_size_bucket(units)];
}

CleanupRouteDecision select_desktop_cleanup_route(const DesktopCleanupRouteInput& in) {
  const bool windows = in.platform == DesktopPlatform::Windows;
  if (windows && !in.assistant_requested && !in.cloud_transcription_enabled)
    return {"windows_on_device_transcript_only", false};
  if (!in.cloud_transcription_enabled) return {"cloud_acceleration_off", false};
  if (!windows && in.route_override == MacCloudRouteOverride::Local) return {"override_local", false};
  if (in.assistant_requested && in.assistant_cloud_allowed)
    return {"assistant_regional_agent_cloud_acceleration", true};
  if (in.assistant_requested) return {"regional_agent_unavailable", false};
  if (!in.cloud_cleanup_allowed)
    return windows ? CleanupRouteDecision{"windows_cloud_cleanup_unavailable_transcript_only", false}
                   : CleanupRouteDecision{"cloud_cleanup_unavailable", false};
  if (in.route_override == MacCloudRouteOverride::CleanupOnly) return {"cleanup_only", true};
  if (in.route_override == MacCloudRouteOverride::FullCloud) return {"full_cloud", true};
  // The table leaves Windows with the local override open: honour the user's override.
  if (in.route_override == MacCloudRouteOverride::Local) return {"override_local", false};
  switch (in.platform) {
    case DesktopPlatform::Windows:
      return {"windows_cleanup_cloud_preferred", true};
    case DesktopPlatform::MacosAppleSilicon:
      if (in.local_cleanup_degraded) return {"local_cleanup_degraded", true};
      if (local_is_fast_asr(in.family) && in.cleanup_size_units < in.local_cleanup_max_units)
        return {"mac_short_text_local_cleanup_bucket", false};
      return {"mac_regional_cleanup_bucket", true};
    case DesktopPlatform::MacosIntel:
      return {"mac_intel_regional_cleanup_default", true};
    case DesktopPlatform::Other:
      break;
  }
  return {"local_default", false};
}

CleanupRouteDecision cleanup_route_for_cloud_pinned_dictation(CleanupRouteDecision decision,
                                                              bool cloud_pinned) {
  if (cloud_pinned && !decision.use_cloud && decision.reason == "mac_short_text_local_cleanup_bucket")
    return {"cloud_route_short_text_cleanup", true};
  return decision;
}

uint64_t regional_cleanup_server_deadline_ms(uint64_t text_chars, float audio_duration_s) {
  uint64_t a = 0;
  if (!std::isnan(audio_duration_s) && audio_duration_s > 0) {
    const double ms = static_cast<double>(audio_duration_s) * 1000.0;
    a = ms >= static_cast<double>(kMax) ? kMax : static_cast<uint64_t>(ms);
  }
  uint64_t audio_budget = 240000;
  if (a <= kMax / 60) {
    const uint64_t scaled = 6 * ((60 * a) / 1000);
    audio_budget = 30000 + std::min<uint64_t>(scaled, 210000);
  }
  const uint64_t text_budget = text_chars <= 6000 ? 6000 : std::min<uint64_t>(sat_mul(text_chars, 2), 60000);
  return std::max(audio_budget, text_budget);
}

std::chrono::milliseconds regional_cleanup_outer_guard(uint32_t server_deadline_ms) {
  return std::chrono::milliseconds(static_cast<int64_t>(server_deadline_ms) + 27000);
}

bool should_replace_history_transcript_for_transcript_only_delivery(
    bool transcript_only, const std::optional<std::string>& history_text) {
  return transcript_only &&
         (!history_text || history_text->find_first_not_of(" \t\r\n") == std::string::npos);
}

bool should_skip_dictation_cleanup(std::string_view text, std::string_view job) {
  const auto alnum = core::shaping::alnum_code_points(text);
  if (alnum.empty()) return true;
  if (job == "assistant" || job == "translate" || job == "meeting_summary") return false;
  const auto spaceless = std::ranges::count_if(alnum, core::shaping::is_spaceless_script);
  if (static_cast<std::size_t>(spaceless) * 2 >= alnum.size()) return alnum.size() < 12;
  return core::shaping::substantive_word_count(text) < 5;
}

std::string short_dictation_job(bool assistant_requested, bool translate_mode, std::string_view mode) {
  if (assistant_requested) return "assistant";
  if (translate_mode) return "translate";
  if (normalized_mode(mode) == "meeting_summary") return "meeting_summary";
  return "clean";
}

bool regional_cleanup_route_available_after_asr(bool normal_regional_dictation_recording,
                                                bool regional_configured,
                                                const std::optional<std::string>& reason) {
  if (!normal_regional_dictation_recording || !regional_configured) return false;
  return !reason || reason->starts_with("regional audio upload ") ||
         reason->starts_with("regional cloud ASR upload ");
}

CleanupRoute decide_cleanup_route(const CleanupRouteInputs& in, const AssistantTurnPolicy& assistant_policy) {
  CleanupRoute r;
  // 1. Size.
  r.cleanup_text_chars = core::utf8_length(in.final_text);
  r.language_class = cleanup_language_class(in.language, in.final_text);
  r.cleanup_size_units = cleanup_size_units(in.final_text, in.language);
  r.bucket = cleanup_size_bucket(r.cleanup_size_units);
  r.bucket_label = cleanup_size_bucket_label(r.cleanup_size_units);
  // 2-3.
  r.light_cleanup_active = in.light_cleanup_preference && normalized_mode(in.mode) != "none";
  if (in.meeting_chat_focused) logger()->info("Skipping LLM post-processing: meeting chat input is focused");
  if (in.ask_transcript_only)
    logger()->info("Skipping LLM post-processing: Ask box dictation requests transcript only");
  r.skip_llm_post_processing = in.meeting_chat_focused || in.ask_transcript_only;
  // 4-5.
  r.cloud_llm_permitted =
      !in.regional_session_failed && (!in.regional_transcription_only || in.assistant_requested);
  if (in.local_note_captures > 0) {
    logger()->info("Local cleanup skipped: a note is being written on this device");
    r.local_ai_for_turn = false;
  } else {
    r.local_ai_for_turn = !in.cloud_pinned;
  }
  // 6.
  if (in.policy == PostAsrPolicy::Run) {
    const bool open = !r.skip_llm_post_processing && !in.short_dictation_skip && !in.regional_cleanup_pending;
    r.assistant_cloud_candidate = in.assistant_requested && in.assistant_turn_runs && open;
    r.cloud_cleanup_candidate = !in.assistant_requested && open && !r.light_cleanup_active;
  }
  // 7-8.
  const bool regional_configured = in.regional_dictation_enabled && in.regional_base_url_configured;
  r.regional_cleanup_available = r.regional_agent_available = regional_configured;
  r.assistant_cloud_forced = in.assistant_requested && in.cloud_transcription_enabled &&
                             in.route_override != MacCloudRouteOverride::Local;
  r.assistant_cloud_allowed = in.assistant_requested && in.cloud_transcription_enabled &&
                              r.assistant_cloud_candidate && r.regional_agent_available &&
                              r.cloud_llm_permitted;
  r.cloud_cleanup_allowed =
      !in.assistant_requested && in.cloud_transcription_enabled && r.cloud_cleanup_candidate &&
      r.cloud_llm_permitted &&
      regional_cleanup_route_available_after_asr(in.normal_regional_dictation_recording, regional_configured,
                                                 in.regional_failure_reason);
  // 9.
  DesktopCleanupRouteInput table{r.cleanup_size_units,
                                 in.family,
                                 in.platform,
                                 in.route_override,
                                 in.cloud_transcription_enabled,
                                 r.cloud_cleanup_allowed,
                                 r.assistant_cloud_allowed,
                                 in.assistant_requested,
                                 in.local_cleanup_degraded,
                                 in.local_cleanup_max_units};
  r.decision = cleanup_route_for_cloud_pinned_dictation(select_desktop_cleanup_route(table), in.cloud_pinned);
  r.use_cloud_llm_for_cleanup = r.decision.use_cloud && r.cloud_llm_permitted;
  // 10.
  if (in.assistant_requested && assistant_policy) {
    r.assistant_policy_route =
        assistant_policy(in.cloud_transcription_enabled, r.use_cloud_llm_for_cleanup, r.local_ai_for_turn);
    if (*r.assistant_policy_route != "cloud") r.use_cloud_llm_for_cleanup = false;
  }
  // 11.
  if (r.use_cloud_llm_for_cleanup) {
    r.regional_cleanup_required = regional_configured && !in.regional_cleanup_unavailable &&
                                  !in.regional_cleanup_pending && !in.assistant_requested &&
                                  in.normal_regional_dictation_recording && r.cloud_cleanup_candidate;
    if (!r.regional_cleanup_required && in.assistant_requested) {
      r.regional_agent_cleanup_bridge = r.regional_agent_available;
    } else if (!r.regional_cleanup_required) {
      logger()->warn(
          "Cloud cleanup skipped because the regional C6 route is unavailable for normal dictation "
          "regional_cleanup_available={} regional_cleanup_mode_supported=true "
          "normal_regional_dictation_recording={}",
          r.regional_cleanup_available, in.normal_regional_dictation_recording);
      r.failure_reason = "regional_cloud_cleanup_unavailable";
      r.use_cloud_llm_for_cleanup = false;
    }
    r.mark_attempt_cloud = r.use_cloud_llm_for_cleanup;
  }
  if (!r.use_cloud_llm_for_cleanup) {
    r.regional_cleanup_required = false;
    r.regional_agent_cleanup_bridge = false;
  }
  // 12-13.
  r.local_route = !r.use_cloud_llm_for_cleanup && r.local_ai_for_turn;
  if (r.decision.use_cloud && !r.use_cloud_llm_for_cleanup) {
    r.route_reason = "regional_dictation_unavailable";
  } else if (in.assistant_terminal_panel_error) {
    r.route_reason = "agent_conversation_too_long";
  } else {
    r.route_reason = r.decision.reason;
  }
  r.selected_route = r.use_cloud_llm_for_cleanup         ? "cloud"
                     : in.assistant_terminal_panel_error ? "not_run"
                     : r.assistant_cloud_forced          ? "cloud_unavailable"
                                                         : "local";
  // 14.
  logger()->info(
      "regional_dictation.route_decision route_type=cleanup platform={} family={} "
      "cloud_transcription_enabled={} "
      "cloud_cleanup_allowed={} assistant_cloud_allowed={} normal_regional_dictation_recording={} "
      "regional_cleanup_available={} regional_agent_available={} regional_cleanup_mode_supported=true "
      "regional_agent_cleanup_bridge={} regional_cleanup_required={} local_cleanup_degraded={} "
      "route_override={} "
      "benchmark_tag={} selected_route={} reason={} assistant_policy_route={} "
      "route_policy_version=desktop-cloud-accel-regional-first-v3 cleanup_text_chars={} "
      "cleanup_size_units={} "
      "cleanup_threshold_units={} cleanup_size_bucket={} language_class={}",
      platform_name(in.platform), local_asr_family_name(in.family), in.cloud_transcription_enabled,
      r.cloud_cleanup_allowed, r.assistant_cloud_allowed, in.normal_regional_dictation_recording,
      r.regional_cleanup_available, r.regional_agent_available, r.regional_agent_cleanup_bridge,
      r.regional_cleanup_required, in.local_cleanup_degraded, override_label(in.route_override),
      in.benchmark_tag, r.selected_route, r.route_reason, r.assistant_policy_route.value_or(""),
      r.cleanup_text_chars, r.cleanup_size_units, in.local_cleanup_max_units, r.bucket_label,
      r.language_class);
  // 15.
  if (in.slow_cleanup_verbose_logs && in.cloud_transcription_enabled) {
    auto opt = [](const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : std::string("None"); };
    logger()->info(
        "Desktop cleanup routing decision cleanup_text_chars={} predicted_local_cleanup_ms={} "
        "local_cleanup_tail_ms_p75={} local_cleanup_ms_per_1k_p75={} cloud_cleanup_allowed={} "
        "assistant_cloud_allowed={} assistant_cloud_forced={} local_cleanup_degraded={} "
        "use_cloud_llm_for_cleanup={} "
        "reason={}",
        r.cleanup_text_chars, opt(in.predicted_local_cleanup_ms), opt(in.local_cleanup_tail_ms_p75),
        opt(in.local_cleanup_ms_per_1k_p75), r.cloud_cleanup_allowed, r.assistant_cloud_allowed,
        r.assistant_cloud_forced, in.local_cleanup_degraded, r.use_cloud_llm_for_cleanup, r.route_reason);
  }
  // 16.
  r.cloud_preference = r.regional_agent_cleanup_bridge || (in.cloud_pinned && r.use_cloud_llm_for_cleanup);
  // 17.
  if (r.regional_cleanup_required) {
    r.llm_should_run = true;
  } else {
    const bool candidate = in.assistant_requested ? r.assistant_cloud_candidate : r.cloud_cleanup_candidate;
    if (!candidate || (!r.use_cloud_llm_for_cleanup && !r.local_ai_for_turn)) {
      r.llm_should_run = false;
    } else if (r.assistant_cloud_forced) {
      r.llm_should_run = r.use_cloud_llm_for_cleanup;
    } else {
      r.llm_should_run = true;
    }
  }
  // 18.
  if (in.assistant_requested && r.assistant_cloud_forced && !in.assistant_terminal_panel_error &&
      !r.use_cloud_llm_for_cleanup) {
    logger()->warn(
        "Cloud Agent unavailable; skipping local Assistant because Cloud acceleration is forced reason={}",
        r.route_reason);
    r.forced_cloud_agent_unavailable = true;
  }
  return r;
}

}  // namespace tivro::commands::recording
