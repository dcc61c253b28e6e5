#include "app/commands/recording/stop.h"

#include "app/base/hotkey_guards.h"
#include "app/commands/recording/stop/cleanup_route.h"
#include "app/commands/recording/stop/delivery.h"
#include "app/commands/recording/stop/emphasis.h"
#include "app/commands/recording/stop/final_recognition.h"
#include "app/commands/recording/stop/text_passes.h"
#include "core/log.h"
#include "core/shaping/char_classes.h"
#include "core/utf8.h"

namespace tivro::commands::recording {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::stop");

using Clock = core::Clock;

uint64_t ms_between(Clock::time_point a, Clock::time_point b) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// Ends the stop's claim on the session whichever way the stop leaves.
struct TerminalClaimRelease {
  StopEnvironment* env;
  std::optional<uint64_t> session;
  ~TerminalClaimRelease() {
    if (session) env->release_terminal_claim(*session);
  }
};

}  // namespace

uint32_t tail_grace_ms(const std::optional<std::string>& pipeline) {
  if (pipeline == "push_to_talk_default_route" || pipeline == "push_to_talk_headset_explicit_cpal")
    return 220;
  return 0;
}

std::expected<TranscriptionResult, RecordingError> stop_recording_pipeline(
    const StopDeps& deps, std::optional<ToggleTriggerMode> trigger) {
  StopEnvironment& env = *deps.env;
  Clock& clock = deps.runtime->clock();
  StopPipelineTimings timings;
  TranscriptionResult result;

  // 1-2. Session guard and terminal claim.
  const auto current = env.current_session_id();
  const uint64_t session_id = current.value_or(0);
  const uint64_t generation =
      current ? env.account_generation_at_start(session_id).value_or(env.account_generation())
              : env.account_generation();
  if (current && !env.try_claim_recording_terminal(session_id)) {
    TranscriptionResult handled;
    handled.stop_already_handled = true;
    return handled;
  }
  TerminalClaimRelease claim{&env, current};

  // 3. Set-up.
  const auto stop_start = clock.now();
  const bool ask_box_transcript_only = current && env.take_ask_box_claim(session_id);
  const bool meeting_chat_focused = current && env.take_meeting_chat_claim(session_id);
  const bool skip_llm_post_processing = ask_box_transcript_only || meeting_chat_focused;
  const UploadExpected upload_expected =
      current ? env.recording_cloud_asr_upload_expected(session_id) : UploadExpected::Unknown;
  const bool cloud_pinned = upload_expected == UploadExpected::Yes;
  const auto local_fallback = current ? env.recording_local_fallback(session_id) : std::nullopt;
  const auto wall_duration_s = env.wall_duration_s().value_or(0.0f);
  env.clear_recording_session();

  // 5-6. Teardown. Nothing before the rescue guard exists may end the stop: the microphone must be
  // stopped and the audio kept, so a failure here is remembered and returned once the audio is safe.
  std::optional<RecordingError> deferred_error;
  if (auto ui = env.teardown_interface(); !ui)
    logger()->warn("Interface teardown at stop failed: {}", ui.error().message);
  if (auto sync = env.sync_unified_hotkey_toggle(); !sync)
    logger()->warn("Failed to mirror the recording state into the hotkey monitor: {}", sync.error().message);
  const auto pipeline_name = env.recording_audio_pipeline();
  if (const auto grace = tail_grace_ms(pipeline_name); grace > 0) {
    logger()->info("Preserving push-to-talk tail before tearing down capture pipeline={} tail_grace_ms={}",
                   pipeline_name.value_or("unknown"), grace);
    clock.sleep_for(std::chrono::milliseconds(grace));
  }
  if (auto stopped = env.stop_capture(); !stopped) deferred_error = stopped.error();
  const auto drain_start = clock.now();
  timings.pre_final_asr_stop_prep_ms = ms_between(stop_start, drain_start);
  const DrainOutcome drain = env.drain_recording_audio_task();
  const auto drain_end = clock.now();
  timings.audio_task_drain_ms = ms_between(drain_start, drain_end);
  timings.audio_task_drain_outcome = drain_outcome_name(drain);
  timings.stop_to_final_asr_start_ms = ms_between(stop_start, drain_end);
  if (auto preview = env.stop_preview_decoder(); !preview) {
    logger()->warn("⚠️ Failed to stop preview decoder cleanly: {}", preview.error().message);
  }

  // 7. Session inputs (an error is returned once the audio is safe).
  const auto processing_start = clock.now();
  auto inputs_read = env.read_session_inputs();
  if (!inputs_read && !deferred_error) deferred_error = inputs_read.error();
  const StopSessionInputs inputs = inputs_read.value_or(StopSessionInputs{});
  const bool enable_timestamps = inputs.recording_type == "meeting";
  logger()->info("Timestamp generation: recording_type={}, enable_timestamps={}",
                 inputs.recording_type.value_or("None"), enable_timestamps);
  const auto engine_type = asr_engine_type_from_model_catalog(inputs.model_catalog, inputs.asr_model_id);
  const auto family = classify_local_asr_family(engine_type, inputs.asr_model_id);
  const auto preferences = normalize_language_preferences(inputs.selected_languages);

  // 8. Final buffer, integrity and rescue.
  auto taken = env.take_recording_buffer();
  // From here a hotkey start that supersedes this stop may reset the buffer and the microphone.
  if (deps.flags) deps.flags->TOGGLE_STOP_AUDIO_CUSTODY.release();
  if (!taken) return std::unexpected(taken.error());
  auto buffer = std::make_shared<std::vector<float>>(std::move(*taken));
  const std::size_t audio_samples = buffer->size();
  const float duration_s = static_cast<float>(audio_samples) / 16000.0f;
  timings.audio_duration_s = duration_s;
  result.audio_duration_s = duration_s;
  const AudioMeasures measures = measure_audio(*buffer);
  const SpeechSummary speech_summary = env.summarize_speech_activity(*buffer);
  const bool gate_passed = speech_gate_passed(speech_summary);

  RescuedCapture rescued;
  rescued.session_id = session_id;
  rescued.samples = buffer;
  rescued.plan = rescued_delivery_plan(inputs.llm_enabled, inputs.llm_mode, inputs.auto_mode_enabled,
                                       skip_llm_post_processing);
  rescued.app_context_json =
      skip_llm_post_processing ? mark_app_context_flag("{}", "transcript_only_retry") : "{}";
  rescued.quality = inputs.quality;

  if (auto reason = capture_incomplete_reason(env.handoff_snapshot(), audio_samples, wall_duration_s,
                                              duration_s, drain, session_id)) {
    const auto snapshot = env.handoff_snapshot();
    CaptureRescue rescue(deps.rescue_sink, rescued);
    logger()->info(
        "Capture ended incomplete; rescued prefix to History, no transcription or paste session_id={} "
        "terminal_reason={} audio_duration_s={} raw_speech_detected={}",
        session_id, capture_terminal_reason_name(*reason), duration_s, gate_passed);
    return core::fail(RecordingErrorKind::Capture,
                      incomplete_capture_message(*reason, snapshot && snapshot->backlog_abort_requested));
  }
  scan_audio_cliffs(*buffer, session_id);
  // The rescue keeps the audio as recorded; recognition gets one copy that it may normalise.
  CaptureRescue rescue(deps.rescue_sink, rescued);
  if (deferred_error) return std::unexpected(*deferred_error);
  if (env.account_generation() != generation)
    return core::fail(RecordingErrorKind::AccountSwitching, "ACCOUNT_SWITCHING");
  auto final_buffer = std::make_shared<std::vector<float>>(*buffer);
  const LoudnessReport loudness = env.normalize_for_final_asr(*final_buffer);
  LazySpeechConfirmation speech(
      final_buffer, loudness.normalized, loudness.scalar,
      leading_guard_ms(inputs.start_cue_guard, inputs.native_cue_on, inputs.recording_type),
      trailing_guard_ms(inputs.native_cue_on), gate_passed,
      [&env](const std::vector<float>& s, uint32_t, uint32_t lead, uint32_t trail) {
        return env.analyze_speech_evidence(s, lead, trail);
      });
  logger()->info(
      "Stop-stage audio buffer summary session_id={} audio_samples={} audio_duration_s={} peak={:.3f} "
      "rms={:.4f} active_ratio={:.3f} visual_peak={:.3f} loudness_normalized={} speech_detected={}",
      session_id, audio_samples, duration_s, measures.peak, measures.rms, measures.active_ratio,
      measures.visual_peak, loudness.normalized, gate_passed);
  const auto skip_reason =
      cloud_skip_reason(inputs.cloud_transcription_enabled, audio_samples, duration_s, false, gate_passed);
  timings.cloud_skip_reason = skip_reason;

  // 9. Recognition route.
  const bool light_cleanup_active =
      inputs.light_cleanup_preference && normalized_mode(inputs.llm_mode) != "none";
  const bool cleanup_requested = cloud_cleanup_requested(inputs.llm_enabled, light_cleanup_active,
                                                         inputs.llm_mode, inputs.recording_type.value_or(""));
  DesktopAsrRouteInput route_input;
  route_input.cloud_skip_reason = skip_reason;
  route_input.family = family;
  route_input.platform = deps.platform;
  route_input.route_override = deps.route_override;
  route_input.cloud_transcription_enabled = inputs.cloud_transcription_enabled;
  route_input.regional_full_cloud_available =
      regional_full_cloud_available(deps.regional, inputs.recording_type.value_or(""), cleanup_requested);
  const AsrRouteDecision asr_route = stop_recognition_route(upload_expected, false, route_input);
  if (deps.slow_cleanup_verbose_logs && inputs.cloud_transcription_enabled) {
    const bool regional_streaming = deps.regional.regional_dictation_enabled &&
                                    deps.regional.base_url_configured &&
                                    normalized_mode(inputs.recording_type.value_or("")) != "meeting";
    logger()->info(
        "Desktop ASR routing decision local_is_fast_asr={} family={} duration_s={} cloud_skip_reason={} "
        "should_try_cloud_asr=false regional_streaming_required_for_cloud_asr={} "
        "regional_cloud_asr_enabled=false active_regional_cloud_asr_upload=false reason={}",
        local_is_fast_asr(family), local_asr_family_name(family), duration_s, skip_reason.value_or(""),
        regional_streaming, asr_route.reason);
  }

  // 12-15. Speech gate, local final recognition, recovery and acceptance.
  const auto recognition_start = clock.now();
  LocalRecognition recognition;
  recognition.decode_model = inputs.asr_model_id;
  if (run_speech_gate(session_id, duration_s, speech_summary,
                      [&env] { return env.stop_decoder_capture_without_transcription(); })) {
    LocalRecognitionInputs local;
    local.requested_model = inputs.asr_model_id;
    local.retained_fallback = local_fallback;
    local.asr_route_use_cloud = asr_route.use_cloud;
    local.language_setting = inputs.session_language;
    local.selected_languages = inputs.selected_languages;
    local.session_hint = inputs.session_language_hint;
    local.decode_engine_type = engine_type;
    local.enable_timestamps = enable_timestamps;
    local.translate_to_english = inputs.translate_to_english;
    recognition = run_local_final_recognition(local, deps.decoder, final_buffer, speech);
    timings.asr_primary_ms = ms_between(recognition_start, clock.now());
    if (recognition.first_hint) {
      timings.final_asr_hint_language = recognition.first_hint;
      timings.final_asr_hint_source = "preview_session_lock";
    }
  }
  AcceptanceInputs acceptance;
  acceptance.language_setting = inputs.session_language;
  acceptance.preferred_languages = preferences;
  acceptance.translate_to_english = inputs.translate_to_english;
  acceptance.recording_type = inputs.recording_type;
  acceptance.cloud_pinned = cloud_pinned;
  acceptance.speech_gate_passed = gate_passed;
  acceptance.measures = measures;
  acceptance.duration_s = duration_s;
  if (trigger) acceptance.trigger_mode = toggle_trigger_mode_name(*trigger);
  const auto detectors = env.language_detectors();
  auto accepted = accept_transcript(
      acceptance, std::move(recognition), deps.decoder, final_buffer, speech, deps.whisper,
      [&env](const std::optional<std::string>& t, float d) { return env.show_no_sound_notice(t, d); },
      detectors.detect_language_code, clock);
  timings.asr_ms = ms_between(recognition_start, clock.now());
  if (duration_s > 0) timings.asr_rtf = static_cast<float>(*timings.asr_ms) / (duration_s * 1000.0f);
  timings.asr_engine = engine_type.value_or("unknown");
  if (!accepted) {
    timings.asr_error = accepted.error().message;
    timings.asr_model_id = inputs.asr_model_id.empty() ? std::nullopt : std::optional(inputs.asr_model_id);
    env.store_last_stop_timings(timings.to_json());
    return std::unexpected(accepted.error());
  }
  timings.asr_fallback_reason = accepted->fallback_reason;
  timings.asr_fallback_ms = accepted->fallback_ms;
  timings.asr_model_id = accepted->local_model_for_logs;
  const auto post_asr_start = clock.now();

  // 16-17. Language evidence, the passes, metrics and the release of the unused buffer.
  auto evidence = gather_language_evidence(accepted->text, accepted->language, inputs.selected_languages,
                                           inputs.profile, detectors);
  // Filled by the timestamped meeting transcription; emptied when a language retry replaced the text.
  std::vector<LowConfidenceHint> hints;
  if (accepted->clear_low_confidence_hints) hints.clear();
  TextPassOutcome passed;
  if (deps.passes) {
    TextPassInputs pass_in;
    pass_in.transcript = accepted->text;
    pass_in.dictionary_languages = evidence.dictionary_languages;
    pass_in.post_processing_language = evidence.post_processing_language;
    pass_in.profile_language = normalize_lang_tag(inputs.profile);
    pass_in.script_hint = evidence.script_hint;
    pass_in.session_id = session_id;
    pass_in.session_language = inputs.session_language;
    if (inputs.app_context) {
      pass_in.app_name = inputs.app_context->app_name;
      pass_in.bundle_id = inputs.app_context->bundle_id;
    }
    pass_in.low_conf_hints_enabled = deps.low_conf_hints_enabled;
    pass_in.low_confidence_hints = hints;
    pass_in.local_engine_label = engine_type;
    passed = run_text_passes(std::move(pass_in), *deps.passes, deps.telemetry, clock);
  } else {
    passed.transcript = passed.pre_resolution_transcript = accepted->text;
    passed.post_processing_language = evidence.post_processing_language;
  }
  timings.deterministic_pass_order = passed.pass_order;
  timings.pass0_ms = passed.pass0_ms;
  timings.pass1_ms = passed.pass1_ms;
  timings.smart_inserts_ms = passed.smart_inserts_ms;
  std::string transcript = passed.transcript;
  evidence.post_processing_language = passed.post_processing_language;
  complete_language_evidence(evidence, transcript, detectors);
  const uint64_t latency_ms = ms_between(processing_start, clock.now());
  result.duration_ms = latency_ms;
  // The recording's own sample count: the shared buffer slot is already empty at this point.
  env.update_performance_metrics(latency_ms, audio_samples);
  if (const auto recording_ms = recording_duration_ms(duration_s); needs_app_context_refresh(recording_ms)) {
    logger()->info("⏱️ paste: refresh app context async (dur={} ms)", recording_ms);
    env.refresh_app_context_async(recording_ms);
  }
  rescue.settle(core::shaping::has_substantive_text(transcript), std::nullopt);
  if (env.account_generation() != generation)
    return core::fail(RecordingErrorKind::AccountSwitching, "ACCOUNT_SWITCHING");
  timings.total_stop_to_transcript_ms = ms_between(stop_start, clock.now());
  logger()->info(
      "Transcription completed using model: {}, profile: {}, type: {}, text_length: {}, segments: {}, "
      "duration: {}ms",
      accepted->local_model_for_logs.value_or(inputs.asr_model_id), inputs.profile,
      inputs.recording_type.value_or("None"), transcript.size(), accepted->segments.size(), latency_ms);

  // 19. Mode and language.
  ModeInputs mode_in;
  mode_in.llm_enabled = inputs.llm_enabled;
  mode_in.mode = inputs.llm_mode;
  mode_in.auto_mode_enabled = inputs.auto_mode_enabled;
  mode_in.session_override = inputs.session_llm_override;
  mode_in.app_context = inputs.app_context;
  mode_in.ask_transcript_only = ask_box_transcript_only;
  mode_in.assistant_snapshot_request = inputs.assistant_request && !ask_box_transcript_only;
  mode_in.assistant_snapshot_llm = inputs.assistant_llm;
  mode_in.professional_note = normalized_mode(inputs.recording_type.value_or("")) == "professional-note";
  const auto mode =
      resolve_mode(mode_in, [&env](std::string_view b) { return env.classify_bundle(std::string(b)); });
  if (normalized_mode(inputs.llm_mode) == "translate")
    logger()->info(
        "Resolved translate target preference before routing: {}",
        inputs.translate_target ? "Some(\"" + *inputs.translate_target + "\")" : std::string("None"));
  if (mode.aligned_mode) {
    if (auto written = env.set_current_llm_mode(*mode.aligned_mode); !written)
      return std::unexpected(written.error());
    StopEnvironment::ModeOverrideRecord record;
    record.previous_mode = inputs.llm_mode;
    record.new_mode = *mode.aligned_mode;
    record.destination = mode.destination_hint;
    if (inputs.app_context) {
      record.bundle_id = inputs.app_context->bundle_id;
      record.app_name = inputs.app_context->app_name;
    }
    record.session_id = session_id;
    if (deps.telemetry) env.log_mode_override(record);
  }
  if (auto written = env.set_current_destination(mode.shown_destination); !written)
    return std::unexpected(written.error());
  timings.llm_mode = mode.effective_mode;
  const auto decision = resolve_language_decision(
      inputs.profile, false, evidence.decoder_language, inputs.session_language_hint, evidence.textual_lang,
      evidence.textual_conf, transcript, evidence.alphabetic_chars, inputs.selected_languages, detectors);
  logger()->info(
      "Language resolution before LLM prompt profile={} decoder_lang={} textual_lang={} alphabetic_chars={} "
      "resolved={} source={}",
      inputs.profile, evidence.decoder_language.value_or(""), evidence.textual_lang.value_or(""),
      evidence.alphabetic_chars, decision.language, language_source_name(decision.source));
  const std::string language = decision.language;
  if (auto hud = env.dispatch_recording_state_update(mode.effective_mode, mode.shown_destination); !hud)
    logger()->warn("Failed to emit HUD state after mode alignment: {}", hud.error().message);
  if (inputs.app_context && !inputs.app_context->bundle_id.empty()) {
    env.remember_app_language_prefill_hint(inputs.app_context->bundle_id, language);
    logger()->debug("llm_prefill: updated app language memory bundle_id={} language={}",
                    inputs.app_context->bundle_id, language);
  }
  if (deps.telemetry && evidence.post_processing_language != std::optional<std::string>(language)) {
    StopEnvironment::LanguageOverrideRecord record;
    record.profile = inputs.profile;
    if (inputs.app_context) {
      record.bundle_id = inputs.app_context->bundle_id;
      record.app_name = inputs.app_context->app_name;
    }
    record.previous_language = evidence.post_processing_language;
    record.resolved_language = language;
    record.decoder_language = evidence.decoder_language;
    record.textual_language = evidence.textual_lang;
    record.selected_languages = inputs.selected_languages;
    record.source = language_source_name(decision.source);
    record.session_id = session_id;
    env.log_language_override(record);
  }

  // 21. Clean-up route.
  CleanupRouteInputs route_in;
  route_in.final_text = transcript;
  route_in.language = language;
  route_in.mode = mode.effective_mode;
  route_in.policy = mode.policy;
  route_in.assistant_requested = mode.assistant_requested;
  route_in.assistant_turn_runs = mode.assistant_turn_runs;
  route_in.cloud_pinned = cloud_pinned;
  route_in.normal_regional_dictation_recording = inputs.recording_type != "meeting";
  route_in.meeting_chat_focused = meeting_chat_focused;
  route_in.ask_transcript_only = ask_box_transcript_only;
  route_in.light_cleanup_preference = inputs.light_cleanup_preference;
  route_in.local_note_captures = inputs.local_note_captures;
  route_in.cloud_transcription_enabled = inputs.cloud_transcription_enabled;
  route_in.regional_dictation_enabled = deps.regional.regional_dictation_enabled;
  route_in.regional_base_url_configured = deps.regional.base_url_configured;
  route_in.family = family;
  route_in.platform = deps.platform;
  route_in.route_override = deps.route_override;
  route_in.local_cleanup_max_units = deps.local_cleanup_max_units;
  route_in.session_id = std::to_string(session_id);
  route_in.short_dictation_skip = should_skip_dictation_cleanup(
      transcript, short_dictation_job(mode.assistant_requested, mode.translate_mode, mode.effective_mode));
  if (route_in.short_dictation_skip && mode.policy == PostAsrPolicy::Run)
    logger()->info("Skipping automatic cleanup: shared short-dictation policy (assistant_requested={})",
                   mode.assistant_requested);
  route_in.slow_cleanup_verbose_logs = deps.slow_cleanup_verbose_logs;
  route_in.local_cleanup_degraded = env.local_cleanup_degraded_for_bucket(
      cleanup_size_bucket(cleanup_size_units(transcript, std::optional<std::string>(language))));
  const auto route = decide_cleanup_route(route_in, {});
  if (route.mark_attempt_cloud) env.mark_attempt_cloud(session_id);
  if (route.forced_cloud_agent_unavailable)
    env.show_assistant_panel_payload(assistant_cloud_failure_panel_payload(false, std::nullopt));

  // 22. Clean-up run.
  const std::string cleanup_input = env.draft_clean(transcript, language);
  CleanupRunInputs run_in;
  run_in.transcript = transcript;
  run_in.cleanup_input = cleanup_input;
  run_in.mode = mode.effective_mode;
  run_in.audio_duration_s = duration_s;
  run_in.prepared.mode = mode.effective_mode;
  run_in.prepared.task_label = mode.task_label;
  run_in.prepared.language = language;
  run_in.prepared.destination = mode.shown_destination;
  run_in.prepared.protected_literals = passed.protected_literals;
  run_in.prepared.low_confidence_hint_words = low_confidence_hint_words(deps.low_conf_hints_enabled, hints);
  run_in.prepared.cloud_pinned = cloud_pinned;
  run_in.prepared.cloud_preference = route.cloud_preference ? CloudPreference::Cloud : CloudPreference::Unset;
  run_in.prepared.session_id = session_id;
  run_in.policy = mode.policy;
  run_in.llm_should_run = route.llm_should_run && !transcript.empty();
  run_in.use_cloud_llm_for_cleanup = route.use_cloud_llm_for_cleanup;
  run_in.regional_cleanup_required = route.regional_cleanup_required;
  run_in.assistant_requested = mode.assistant_requested;
  run_in.local_ai_for_turn = route.local_ai_for_turn;
  run_in.local_route = route.local_route;
  run_in.light_cleanup_active = route.light_cleanup_active && !transcript.empty();
  run_in.skip_llm_post_processing = route.skip_llm_post_processing;
  CleanupRunDeps run_deps;
  run_deps.engine = deps.cleanup_engine;
  run_deps.light = deps.light_cleanup;
  run_deps.mark_cleanup_flaky_for = deps.mark_cleanup_flaky_for;
  run_deps.session_still_current = [&env, session_id, current] {
    const auto now = env.current_session_id();
    return !env.is_session_cancelled(session_id) && (!now || (current && *now == session_id));
  };
  const auto cleaned = run_cleanup(run_in, run_deps, *deps.runtime);
  if (cleaned.assistant_cloud_failure)
    env.show_assistant_panel_payload(
        assistant_cloud_failure_panel_payload(cleaned.result.timed_out, cleaned.result.fallback_reason));
  timings.llm_attempted = cleaned.llm_attempted;
  timings.llm_processed = cleaned.llm_applied;
  timings.llm_ms = cleaned.main_llm_ms;
  timings.llm_model_id = cleaned.result.model_used;
  timings.llm_cache_use = cleaned.result.cache_use;
  if (cleaned.result.prefill_stats) {
    timings.llm_cache_effectiveness = prefill_cache_hit_label(cleaned.result.prefill_stats->cache_hit);
    timings.llm_cache_n = cleaned.result.prefill_stats->cached_tokens;
    timings.llm_prompt_n = cleaned.result.prefill_stats->prompt_tokens;
    timings.llm_prompt_ms = cleaned.result.prefill_stats->prompt_ms;
  }

  // 24. Delivery.
  DeliveryInputs delivery_in;
  delivery_in.session_id = std::to_string(session_id);
  delivery_in.result = cleaned.result;
  delivery_in.transcript = transcript;
  delivery_in.pre_resolution_transcript = passed.pre_resolution_transcript;
  delivery_in.draft_cleaned = cleanup_input;
  delivery_in.mode = mode.effective_mode;
  delivery_in.skip_llm_post_processing = route.skip_llm_post_processing;
  delivery_in.light_cleanup_active = route.light_cleanup_active;
  delivery_in.assistant_requested = mode.assistant_requested;
  delivery_in.use_cloud_llm_for_cleanup = cleaned.use_cloud_llm_for_cleanup;
  delivery_in.destination_delivery_mode = env.destination_delivery_mode(mode.shown_destination);
  delivery_in.ask_transcript_only = ask_box_transcript_only;
  if (mode.translate_mode && inputs.translate_target)
    delivery_in.translate_target = normalize_lang_tag(*inputs.translate_target);
  delivery_in.post_processing_language = language;
  delivery_in.script_hint = evidence.script_hint;
  DeliveryHooks hooks;
  hooks.detect_language_code = detectors.detect_language_code;
  hooks.detect_script_hint = detectors.detect_script_hint;
  // With nothing recognised there is nothing to deliver, whatever the draft clean-up makes of it.
  DeliveryOutcome delivered;
  if (!transcript.empty()) delivered = prepare_delivery(delivery_in, hooks);
  if (env.account_generation() != generation)
    return core::fail(RecordingErrorKind::AccountSwitching, "ACCOUNT_SWITCHING");

  // 27. Result.
  std::optional<StopWarningKind> warning = accepted->warning;
  const bool cleanup_due = mode.policy == PostAsrPolicy::Run && !mode.assistant_requested &&
                           !light_cleanup_active && !skip_llm_post_processing &&
                           normalized_mode(mode.effective_mode) != "none" && !route_in.short_dictation_skip;
  if (core::shaping::has_substantive_text(transcript) && cloud_pinned && cleanup_due && !cleaned.llm_applied)
    warning = StopWarningKind::AiPolishingUnavailable;
  result.text = delivered.delivered_text;
  result.language = delivered.delivered_language;
  result.script_hint = delivered.delivered_script_hint;
  result.transformation_applied = !result.text.empty() && result.text != passed.pre_resolution_transcript;
  if (!delivered.rendering.segments.empty() || delivered.rendering.markup)
    result.rich_text = delivered.rendering;
  result.semantic_html = delivered.delivered_html;
  result.delivery_formatting = delivered.formatting;
  if (warning) result.warning_kind = stop_warning_kind_name(*warning);
  result.no_sound_notice_shown = accepted->no_sound_notice_shown;
  result.asr_ms = timings.asr_ms;
  result.llm_ms = timings.llm_ms;
  result.cloud_asr_used = false;
  result.cloud_llm_used = cleaned.use_cloud_llm_for_cleanup;
  result.cloud_used = cleaned.use_cloud_llm_for_cleanup;
  result.asr_model_id = accepted->local_model_for_logs;
  result.asr_engine = engine_type;
  result.asr_rtf = timings.asr_rtf;
  if (!passed.low_confidence_hints.empty()) {
    std::vector<std::string> words;
    for (const auto& h : passed.low_confidence_hints) words.push_back(h.word);
    result.low_confidence_hints = std::move(words);
  }
  timings.text_chars = core::utf8_length(result.text);
  timings.recording_type = inputs.recording_type;
  timings.post_asr_ms = ms_between(post_asr_start, clock.now());
  env.store_last_stop_timings(timings.to_json());
  return result;
}

}  // namespace tivro::commands::recording
