#include "app/commands/recording/start/capture_preparation.h"

#include <algorithm>

#include "app/commands/recording/start/policy.h"
#include "core/ascii.h"

namespace tivro::commands::recording {

void DictionaryEntriesWatch::publish(core::Json entries) {
  {
    std::lock_guard lock(mutex_);
    if (value_ || closed_) return;
    value_ = std::move(entries);
  }
  cv_.notify_all();
}

void DictionaryEntriesWatch::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<core::Json> DictionaryEntriesWatch::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return value_.has_value() || closed_; });
  return value_;
}

std::optional<core::Json> DictionaryEntriesWatch::wait_for(core::Clock& clock, core::Clock::duration limit) {
  std::unique_lock lock(mutex_);
  clock.wait_until(lock, cv_, clock.now() + limit, [&] { return value_.has_value() || closed_; });
  return value_;
}

CaptureWishes capture_wishes(const CaptureWishInputs& in) {
  CaptureWishes w;
  w.meeting = in.recording_type && core::ascii_iequals(*in.recording_type, "meeting");
  // A meeting has its own display; live text over it would only distract.
  w.preview_wanted = in.live_preview_setting && !w.meeting;
  w.wake_detection_wanted = in.assistant_preference && !in.internal_draft;
  w.preview_prefill_wanted = in.prefill_allowed && (in.route_local_preview_prefill || in.full_cloud);
  return w;
}

bool start_cue_mark(bool sound_cue_on, const std::optional<std::string>& recording_type) {
  return sound_cue_on && !(recording_type && core::ascii_iequals(*recording_type, "quick-transcript"));
}

LocalRouteWarmupFlags final_route(std::uint8_t platform, std::uint8_t route_hint, bool force_cloud_llm,
                                  bool note_write_busy, bool internal_draft) {
  const bool forced = force_cloud_llm || note_write_busy || internal_draft;
  return start_transcription_route_decision(platform, route_hint, true, forced, false).warmup;
}

PrimaryModelChoice choose_primary_model(std::string_view requested_model, bool full_cloud,
                                        bool upload_started,
                                        const std::optional<std::string>& local_fallback) {
  PrimaryModelChoice c;
  c.model = std::string(requested_model);
  if (full_cloud && !upload_started && local_fallback) c.model = *local_fallback;
  c.differs = c.model != requested_model;
  return c;
}

RegionalPromptContext build_start_regional_prompt_context(std::vector<std::string> languages,
                                                          std::string app_version, std::string mode,
                                                          const std::optional<std::string>& recording_type,
                                                          DictionaryEntriesReceiver entries, bool cue_mark) {
  RegionalPromptContext c;
  c.languages = std::move(languages);
  c.app_version = std::move(app_version);
  c.mode = std::move(mode);
  if (recording_type && core::ascii_iequals(*recording_type, "professional-note"))
    c.recording_kind = "professional_note";
  c.dictionary_entries_receiver = std::move(entries);
  c.start_cue_mark = cue_mark;
  return c;
}

DecoderFeedTargets decoder_feed_targets(const LocalRouteWarmupFlags& route, bool preview_active,
                                        bool primary_live_capture_required) {
  return DecoderFeedTargets{route.local_speech_warmup && (!preview_active || primary_live_capture_required),
                            preview_active};
}

std::vector<std::string> preview_language_allowlist(std::vector<std::string> session_languages,
                                                    bool wake_detection_wanted) {
  if (wake_detection_wanted &&
      std::find(session_languages.begin(), session_languages.end(), "en") == session_languages.end())
    session_languages.emplace_back("en");
  return session_languages;
}

}  // namespace tivro::commands::recording
