#pragma once
// The decisions a dictation start takes while it prepares the capture: which live features the
// recording wants, whether the start cue is marked, the route once the cloud upload was tried and the
// model the primary decoder runs. Pure functions over values the start read once; nothing here
// touches the state.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/recording/start/route.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/task.h"

namespace tivro::commands::recording {

// What the recording wants of the preview decoder.
struct CaptureWishes {
  bool meeting = false;
  bool preview_wanted = false;
  bool wake_detection_wanted = false;
  bool preview_prefill_wanted = false;
  bool operator==(const CaptureWishes&) const = default;
};

struct CaptureWishInputs {
  std::optional<std::string> recording_type;
  bool live_preview_setting = false;
  bool assistant_preference = false;
  bool internal_draft = false;
  bool prefill_allowed = false;
  // The route's local preview prefill as the route step left it.
  bool route_local_preview_prefill = false;
  bool full_cloud = false;
};

CaptureWishes capture_wishes(const CaptureWishInputs& in);

// The recording marks its start cue unless it is a quick transcript (or the cue is off).
bool start_cue_mark(bool sound_cue_on, const std::optional<std::string>& recording_type);

// The route after the cloud upload was tried: the language model counts as forced to the cloud too
// while a note is being written with the local model or the recording is the internal draft.
LocalRouteWarmupFlags final_route(std::uint8_t platform, std::uint8_t route_hint, bool force_cloud_llm,
                                  bool note_write_busy, bool internal_draft);

struct PrimaryModelChoice {
  std::string model;
  bool live_capture_required = false;
  bool differs = false;
  bool operator==(const PrimaryModelChoice&) const = default;
};

// A full-cloud start whose upload did not start records with the on-device fallback (or the request's
// model when there is none); every other start uses the request's model.
// `live_capture_required` is left for the caller, who asks the engines about the chosen model.
PrimaryModelChoice choose_primary_model(std::string_view requested_model, bool full_cloud,
                                        bool upload_started,
                                        const std::optional<std::string>& local_fallback);

// The dictionary entries of the session languages, read beside the start. Every receiver sees the
// one value once it is published; a read that ended without a value closes the watch instead.
class DictionaryEntriesWatch {
 public:
  void publish(core::Json entries);
  void close();
  // Waits until the entries are published (a copy) or the watch closed without them (none).
  std::optional<core::Json> wait();
  std::optional<core::Json> wait_for(core::Clock& clock, core::Clock::duration limit);

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::optional<core::Json> value_;
  bool closed_ = false;
};
using DictionaryEntriesReceiver = std::shared_ptr<DictionaryEntriesWatch>;

// The context the regional cloud dictation is opened with.
struct RegionalPromptContext {
  std::vector<std::string> languages;
  // Empty at start; the entries arrive through `dictionary_entries_receiver`.
  core::Json dictionary_entries = core::Json::array();
  std::string app_version;
  std::string mode;
  std::optional<std::string> text;
  std::string routing_policy_version{kRoutePolicyVersion};
  std::optional<std::string> recording_kind;
  DictionaryEntriesReceiver dictionary_entries_receiver;
  bool start_cue_mark = false;
};

RegionalPromptContext build_start_regional_prompt_context(std::vector<std::string> languages,
                                                          std::string app_version, std::string mode,
                                                          const std::optional<std::string>& recording_type,
                                                          DictionaryEntriesReceiver entries, bool cue_mark);

// All that the capture preparation decided, handed to the services that start the decoders.
struct CapturePreparation {
  std::uint64_t session_id = 0;
  std::uint32_t max_duration_s = 0;
  std::size_t emptied_buffer_capacity = 0;
  std::optional<std::string> requested_device;
  std::optional<std::string> requested_device_uid;
  CaptureWishes wishes;
  bool start_cue_masked = false;
  bool start_cue_mark = false;
  bool cloud_transcription_at_start = false;
  bool upload_started = false;
  std::vector<std::string> dictionary_languages;
  DictionaryEntriesReceiver dictionary_entries;
  // Prepares the regional finalize context from the entries; set when the cloud transcribes from the
  // start.
  std::shared_ptr<core::Task<void>> finalize_context_task;
  LocalRouteWarmupFlags route;
  PrimaryModelChoice primary;
  // From the route step: the preview decoder's language and whether this is the onboarding draft.
  std::optional<std::string> preview_language_hint;
  bool onboarding_internal_draft = false;
};

// Which decoders the recording audio task feeds: none of the local primary decoder when the route
// warms no local speech; otherwise the primary unless the preview runs for a model without live capture.
struct DecoderFeedTargets {
  bool primary = false;
  bool preview = false;
  bool operator==(const DecoderFeedTargets&) const = default;
};
DecoderFeedTargets decoder_feed_targets(const LocalRouteWarmupFlags& route, bool preview_active,
                                        bool primary_live_capture_required);

// The languages the preview decoder may settle on: the session's, with "en" added for wake detection
// (the wake phrase is English); empty allows every language.
std::vector<std::string> preview_language_allowlist(std::vector<std::string> session_languages,
                                                    bool wake_detection_wanted);

}  // namespace tivro::commands::recording
