#include "app/program/dictation_stop.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/asr/streaming.h"
#include "app/audio/capture.h"
#include "app/commands/recording/audio_task.h"
#include "app/commands/recording/recording_state.h"
#include "app/commands/recording/start/policy.h"
#include "app/pasteboard/language_id.h"
#include "app/pasteboard/session_context.h"
#include "core/log.h"

namespace tivro::program {

namespace rec = commands::recording;
using rec::RecordingError;
using rec::RecordingErrorKind;

namespace {

TIVRO_DEFINE_LOGGER("tivro::program_dictation");

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::size_t kSpeechFrame = 256;

// The recording buffer's speech summary: a frame counts as speech when it carries the level the
// recording audio task counts as speech.
std::vector<float> energy_frame_probabilities(std::span<const float> samples) {
  std::vector<float> frames;
  frames.reserve(samples.size() / kSpeechFrame + 1);
  for (std::size_t at = 0; at + kSpeechFrame <= samples.size(); at += kSpeechFrame)
    frames.push_back(rec::chunk_carries_speech(samples.subspan(at, kSpeechFrame)) ? 1.0f : 0.0f);
  return frames;
}

std::optional<rec::AppContext> stop_app_context(const std::optional<AppContextRecord>& record) {
  if (!record) return std::nullopt;
  rec::AppContext context;
  context.app_name = record->name;
  context.bundle_id = record->bundle_id;
  if (record->detected_mode != 0) context.suggested_mode = record->detected_mode;
  return context;
}

rec::LanguageDetectors program_language_detectors() {
  rec::LanguageDetectors d;
  d.detect_with_confidence = [](std::string_view text) -> rec::LanguageDetection {
    auto found = pasteboard::default_language_identifier().identify(text);
    if (!found) return std::nullopt;
    return std::pair{found->code, found->confidence};
  };
  d.detect_with_candidates = [](std::string_view text,
                                const std::vector<std::string>& candidates) -> rec::LanguageDetection {
    auto found = pasteboard::default_language_identifier().identify(text);
    if (!found) return std::nullopt;
    if (!candidates.empty() && std::ranges::find(candidates, found->code) == candidates.end())
      return std::nullopt;
    return std::pair{found->code, found->confidence};
  };
  d.detect_script_hint = [](std::string_view text) { return pasteboard::detect_script_hint(text); };
  d.detect_language_code = [](std::string_view text) -> std::optional<std::string> {
    auto found = pasteboard::default_language_identifier().identify(text);
    if (!found) return std::nullopt;
    return found->code;
  };
  return d;
}

// The stop's view of the running program's state, capture and windows.
class StateStopEnvironment final : public rec::StopEnvironment {
 public:
  StateStopEnvironment(std::shared_ptr<AppState> state, platform::AppHandle app)
      : state_(std::move(state)), app_(std::move(app)) {}

  std::optional<uint64_t> current_session_id() override {
    const auto id = state_->session.recording_session_id->load();
    if (id == 0) return std::nullopt;
    return id;
  }
  bool try_claim_recording_terminal(uint64_t session_id) override {
    auto claim = state_->try_claim_recording_terminal(session_id);
    if (!claim) return false;
    std::lock_guard lock(mu_);
    claim_ = std::move(*claim);
    return true;
  }
  void release_terminal_claim(uint64_t session_id) override {
    std::uint64_t mine = session_id;
    state_->session.recording_terminal_session->compare_exchange_strong(mine, 0);
  }
  bool take_ask_box_claim(uint64_t session_id) override {
    if (!state_->session.ask_bar_dictation_target->load()) return false;
    std::uint64_t expected = session_id;
    if (!state_->session.ask_bar_dictation_session->compare_exchange_strong(expected, 0)) return false;
    state_->session.ask_bar_dictation_target->store(false);
    return true;
  }
  bool take_meeting_chat_claim(uint64_t) override { return false; }
  rec::UploadExpected recording_cloud_asr_upload_expected(uint64_t session_id) override {
    std::lock_guard lock(mu_);
    if (!claim_ || claim_->session_id != session_id || !claim_->cloud_asr_upload_expected)
      return rec::UploadExpected::Unknown;
    return *claim_->cloud_asr_upload_expected ? rec::UploadExpected::Yes : rec::UploadExpected::No;
  }
  std::optional<std::string> recording_local_fallback(uint64_t session_id) override {
    std::lock_guard lock(mu_);
    if (!claim_ || claim_->session_id != session_id) return std::nullopt;
    return claim_->local_fallback;
  }
  void clear_recording_session() override { state_->clear_recording_session(); }
  bool is_session_cancelled(uint64_t session_id) override {
    return state_->session_was_cancelled(session_id);
  }
  // Accounts are not part of this build: the generation never moves.
  uint64_t account_generation() override { return 1; }
  std::optional<uint64_t> account_generation_at_start(uint64_t) override { return 1; }

  std::expected<void, RecordingError> teardown_interface() override {
    const auto started = clone_mutex_value(state_->capture.recording_started_at);
    std::uint64_t seconds = 0;
    if (started)
      seconds = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(state_->clock().now() - *started).count());
    rec::broadcast_recording_state(app_, *state_, rec::make_recording_state(false, true, seconds, *state_));
    return {};
  }
  std::expected<void, RecordingError> sync_unified_hotkey_toggle() override {
    return rec::sync_unified_hotkey_toggle(*state_, false, "stop");
  }
  std::optional<std::string> recording_audio_pipeline() override {
    auto pipeline = clone_mutex_value(state_->capture.current_recording_audio_pipeline);
    if (!pipeline) return std::nullopt;
    return std::string(rec::recording_audio_pipeline_name(*pipeline));
  }
  std::expected<void, RecordingError> stop_capture() override {
    std::shared_ptr<audio::AudioCapture> capture;
    {
      auto slot = state_->capture.audio_capture.lock();
      capture = *slot;
    }
    if (capture) capture->stop_capture();
    return {};
  }
  rec::DrainOutcome drain_recording_audio_task() override { return rec::drain_recording_audio_task(*state_); }
  std::optional<rec::CaptureHandoffSnapshot> handoff_snapshot() override {
    return rec::recording_capture_handoff_snapshot(state_->capture);
  }
  std::expected<void, RecordingError> stop_preview_decoder() override {
    return stop_decoder_capture(clone_mutex_value(state_->asr.preview_streaming_decoder), true);
  }
  std::optional<float> wall_duration_s() override {
    const auto started = clone_mutex_value(state_->capture.recording_started_at);
    if (!started) return std::nullopt;
    return std::chrono::duration<float>(state_->clock().now() - *started).count();
  }

  std::expected<rec::StopSessionInputs, RecordingError> read_session_inputs() override {
    rec::StopSessionInputs in;
    auto override_target = clone_mutex_value(state_->llm.session_translate_target_override);
    in.translate_target =
        override_target ? override_target : clone_mutex_value(state_->llm.current_translate_target);
    in.profile = clone_mutex_value(state_->asr.current_profile);
    in.session_language = in.profile.empty() ? "auto" : in.profile;
    in.asr_model_id = clone_mutex_value(state_->asr.current_model);
    in.selected_languages = clone_mutex_value(state_->asr.selected_languages);
    in.recording_type = clone_mutex_value(state_->capture.current_recording_type);
    in.llm_enabled = clone_mutex_value(state_->llm.current_llm_enabled);
    auto session_mode = clone_mutex_value(state_->llm.session_llm_mode_override);
    in.session_llm_override = session_mode.has_value();
    in.llm_mode = session_mode ? *session_mode : clone_mutex_value(state_->llm.current_llm_mode);
    in.auto_mode_enabled = clone_mutex_value(state_->llm.auto_mode_enabled);
    in.cloud_transcription_enabled = state_->services.cloud_transcription_switch->load();
    in.native_cue_on = state_->capture.native_cues_enabled->load();
    in.app_context = stop_app_context(clone_mutex_value(state_->session.recording_app_context));
    if (auto hint = state_->session_language_hint())
      in.session_language_hint = rec::SessionLanguageLock{hint->language, 0};
    in.quality = clone_mutex_value(state_->asr.current_quality);
    in.local_note_captures = static_cast<uint32_t>(state_->llm.local_note_work->load());
    return in;
  }
  std::expected<std::vector<float>, RecordingError> take_recording_buffer() override {
    auto buffer = state_->capture.recording_samples.lock();
    if (buffer.poisoned()) buffer.clear_poison();
    return std::exchange(*buffer, {});
  }

  rec::SpeechSummary summarize_speech_activity(const std::vector<float>& samples) override {
    return rec::summarize_speech_from_frames(energy_frame_probabilities(samples), samples.size());
  }
  std::optional<bool> analyze_speech_evidence(const std::vector<float>& samples, uint32_t leading_ms,
                                              uint32_t trailing_ms) override {
    const std::size_t lead = std::min<std::size_t>(samples.size(), leading_ms * (kSampleRate / 1000));
    const std::size_t trail =
        std::min<std::size_t>(samples.size() - lead, trailing_ms * (kSampleRate / 1000));
    std::span<const float> body(samples.data() + lead, samples.size() - lead - trail);
    if (body.size() < kSpeechFrame) return std::nullopt;
    const auto frames = energy_frame_probabilities(body);
    return std::ranges::any_of(frames, [](float p) { return p >= 0.5f; });
  }
  rec::LoudnessReport normalize_for_final_asr(std::vector<float>&) override { return {}; }
  std::optional<std::optional<std::string>> stop_decoder_capture_without_transcription() override {
    auto decoder = clone_mutex_value(state_->asr.asr_streaming_decoder);
    if (!decoder) return std::nullopt;
    if (auto stopped = stop_decoder_capture(decoder, false); !stopped)
      return std::optional<std::string>(stopped.error().message);
    return std::optional<std::string>();
  }

  rec::LanguageDetectors language_detectors() override { return program_language_detectors(); }
  rec::BundleClass classify_bundle(const std::string&) override { return rec::BundleClass::Other; }

  std::expected<void, RecordingError> set_current_llm_mode(const std::string& mode) override {
    state_->llm.current_llm_mode.set(mode);
    return {};
  }
  std::expected<void, RecordingError> set_current_destination(const std::string& destination) override {
    state_->llm.current_destination.set(destination);
    return {};
  }
  void update_performance_metrics(uint64_t latency_ms, std::size_t audio_samples) override {
    auto metrics = state_->services.performance_metrics.lock();
    (*metrics)["last_latency_ms"] = latency_ms;
    (*metrics)["last_audio_samples"] = audio_samples;
  }
  void store_last_stop_timings(const std::string& json) override {
    auto metrics = state_->services.performance_metrics.lock();
    (*metrics)["last_stop_timings"] = json;
  }
  bool show_no_sound_notice(const std::optional<std::string>&, float) override { return false; }
  std::string draft_clean(const std::string& text, const std::optional<std::string>&) override {
    return text;
  }
  std::string destination_delivery_mode(const std::string&) override { return "paste"; }

 private:
  std::shared_ptr<AppState> state_;
  platform::AppHandle app_;
  std::mutex mu_;
  std::optional<TerminalClaim> claim_;
};

// The final recognition on the dictation decoder the engine initialisation left in the state.
class StateFinalAsrDecoder final : public rec::FinalAsrDecoder {
 public:
  explicit StateFinalAsrDecoder(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  bool present() override { return decoder() != nullptr; }
  bool ready_for_model(const std::string& model_id) override {
    auto d = decoder();
    if (!d) return false;
    return d->with_engine([&](core::asr::AsrEngine& engine) {
      return engine.is_loaded() && (model_id.empty() || engine.get_config().model_id.empty() ||
                                    engine.get_config().model_id == model_id);
    });
  }
  std::expected<void, RecordingError> initialize_for_model(const std::string& model_id) override {
    if (ready_for_model(model_id)) return {};
    return core::fail(RecordingErrorKind::Engine, "Speech model " + model_id + " is not loaded");
  }
  void set_initial_prompt(const std::optional<std::string>& prompt) override {
    if (auto d = decoder()) d->set_initial_prompt(prompt);
  }
  std::expected<std::optional<rec::RecognitionOutput>, RecordingError> finish_native_capture_stream(
      std::size_t final_samples, std::size_t allowed_delta) override {
    auto d = decoder();
    if (!d) return std::optional<rec::RecognitionOutput>();
    auto finished = d->finish_native_capture_stream_result(final_samples, allowed_delta);
    if (!finished) return core::fail(RecordingErrorKind::Engine, std::move(finished.error().message));
    if (!*finished) return std::optional<rec::RecognitionOutput>();
    return std::optional(output(**finished));
  }
  std::expected<void, RecordingError> stop_recording_before_external_transcription() override {
    auto d = decoder();
    if (!d) return {};
    if (auto stopped = d->stop_recording_before_external_transcription(); !stopped)
      return core::fail(RecordingErrorKind::Engine, std::move(stopped.error().message));
    return {};
  }
  std::expected<rec::RecognitionOutput, RecordingError> transcribe_external_buffer(
      const std::vector<float>& samples, const std::optional<std::string>& language,
      bool auto_detect) override {
    auto d = decoder();
    if (!d) return core::fail(RecordingErrorKind::Engine, "No speech model is loaded");
    auto heard = d->transcribe_external_buffer_result(samples, language, auto_detect, {});
    if (!heard) return core::fail(RecordingErrorKind::Engine, std::move(heard.error().message));
    return output(*heard);
  }
  std::optional<std::string> last_detected_language() override {
    auto d = decoder();
    if (!d) return std::nullopt;
    return d->last_detected_language();
  }

 private:
  std::shared_ptr<asr::AsrStreamingDecoder> decoder() {
    return clone_mutex_value(state_->asr.asr_streaming_decoder);
  }
  static rec::RecognitionOutput output(const core::asr::AsrTranscription& heard) {
    rec::RecognitionOutput out;
    out.text = heard.text;
    for (const auto& s : heard.segments) {
      rec::RecognitionSegment segment;
      segment.start_ms = s.start_ms;
      segment.end_ms = s.end_ms;
      segment.text = s.text;
      segment.confidence = s.confidence;
      if (s.words)
        for (const auto& w : *s.words) segment.word_confidences.push_back(w.confidence);
      out.segments.push_back(std::move(segment));
    }
    return out;
  }
  std::shared_ptr<AppState> state_;
};

class StateProgramStop final : public ProgramStop {
 public:
  StateProgramStop(std::weak_ptr<AppState> state, platform::AppHandle app,
                   std::shared_ptr<core::Runtime> runtime, LocalCleanupOptions cleanup)
      : state_(std::move(state)),
        app_(std::move(app)),
        runtime_(std::move(runtime)),
        cleanup_(std::move(cleanup)) {}

  std::expected<rec::hotkeys::StopOutcome, RecordingError> stop(
      std::optional<rec::ToggleTriggerMode> trigger) override {
    auto state = state_.lock();
    if (!state) return core::fail(RecordingErrorKind::Internal, "application is gone");
    StateStopEnvironment env(state, app_);
    StateFinalAsrDecoder decoder(state);
    rec::StopDeps deps;
    deps.env = &env;
    deps.decoder = &decoder;
    deps.cleanup_engine = make_program_cleanup(*state, runtime_, cleanup_);
    deps.runtime = runtime_.get();
    deps.flags = state->hotkey.hotkey_flow.get();
    deps.platform = rec::DesktopPlatform::Other;
    auto result = rec::stop_recording_pipeline(deps, trigger);
    // The pipeline showed processing; whatever it answered, the recorder is idle now.
    rec::broadcast_recording_state(app_, *state, rec::make_recording_state(false, false, 0, *state));
    if (!result) {
      logger()->warn("Dictation stop failed: {}", result.error().message);
      return std::unexpected(result.error());
    }
    return outcome(*result);
  }

 private:
  static rec::hotkeys::StopOutcome outcome(const rec::TranscriptionResult& r) {
    rec::hotkeys::StopOutcome out;
    out.final_text = r.text;
    out.language = r.language;
    out.script_hint = r.script_hint;
    out.final_html = r.semantic_html;
    if (r.rich_text && !r.rich_text->segments.empty()) {
      pasteboard::RichClipboardPayload payload;
      for (const auto& segment : r.rich_text->segments)
        payload.segments.push_back({segment.text, segment.bold});
      payload.html = r.rich_text->html;
      payload.rtf = r.rich_text->rtf;
      out.rich_text = std::move(payload);
    }
    if (r.low_confidence_hints) out.low_confidence_hints = *r.low_confidence_hints;
    out.transformation_applied = r.transformation_applied;
    out.no_sound_notice_shown = r.no_sound_notice_shown;
    out.stop_already_handled = r.stop_already_handled;
    out.warning_kind = r.warning_kind;
    return out;
  }

  std::weak_ptr<AppState> state_;
  platform::AppHandle app_;
  std::shared_ptr<core::Runtime> runtime_;
  LocalCleanupOptions cleanup_;
};

}  // namespace

std::expected<void, RecordingError> stop_decoder_capture(
    const std::shared_ptr<asr::AsrStreamingDecoder>& decoder, bool only_while_recording) {
  if (!decoder || (only_while_recording && !decoder->is_recording())) return {};
  if (auto stopped = decoder->stop_capture_without_transcription(); !stopped)
    return core::fail(RecordingErrorKind::Engine, std::move(stopped.error().message));
  return {};
}

std::shared_ptr<ProgramStop> make_program_stop(std::weak_ptr<AppState> state, platform::AppHandle app,
                                               const platform::Platform&,
                                               std::shared_ptr<core::Runtime> runtime,
                                               LocalCleanupOptions cleanup) {
  return std::make_shared<StateProgramStop>(std::move(state), std::move(app), std::move(runtime),
                                            std::move(cleanup));
}

}  // namespace tivro::program
