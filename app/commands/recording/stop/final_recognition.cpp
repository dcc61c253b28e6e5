#include "app/commands/recording/stop/final_recognition.h"

#include <algorithm>
#include <cctype>

#include "app/commands/recording/stop/emphasis.h"
#include "core/ascii.h"
#include "core/enum_text.h"
#include "core/log.h"
#include "core/shaping/char_classes.h"

namespace tivro::commands::recording {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::stop");

bool blank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

// Clears the decoder's initial prompt on every way out of the decode.
struct PromptReset {
  FinalAsrDecoder* decoder;
  ~PromptReset() {
    if (decoder) decoder->set_initial_prompt(std::nullopt);
  }
};

bool confident_enough(const RecognitionOutput& out) {
  bool any = false;
  for (const auto& s : out.segments) {
    if (s.confidence) {
      any = true;
      if (*s.confidence >= 0.82f) return true;
    }
    for (float w : s.word_confidences) {
      any = true;
      if (w >= 0.82f) return true;
    }
  }
  return !any;
}

uint64_t ms_since(const core::Clock& clock, core::Clock::time_point t) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - t).count());
}

}  // namespace

std::string local_decode_model_id_after_cloud_failure(
    const std::string& requested, const std::optional<std::string>& retained_fallback, bool cloud_route,
    const std::optional<std::string>& cloud_start_fallback) {
  if (retained_fallback && !blank(*retained_fallback)) return *retained_fallback;
  if (cloud_route && cloud_start_fallback && !blank(*cloud_start_fallback)) return *cloud_start_fallback;
  return requested;
}

std::optional<std::string> final_asr_hint_from_session_lock(
    const std::string& language_setting, const std::vector<std::string>& selected_languages,
    const std::optional<SessionLanguageLock>& session_hint, const std::optional<std::string>& engine_type) {
  if (!core::ascii_iequals(language_setting, "auto") || !engine_type || !session_hint) return std::nullopt;
  const auto prefs = normalize_language_preferences(selected_languages);
  bool engine_ok = *engine_type == "whisper.cpp" || *engine_type == "onnx-runtime";
  if (*engine_type == "nemotron-pack")
    engine_ok = !(prefs.size() >= 2 && std::ranges::find(prefs, "ja") != prefs.end());
  if (!engine_ok || session_hint->locked_at_ms > 5000) return std::nullopt;
  auto tag = normalize_lang_tag(session_hint->language);
  if (!tag) return std::nullopt;
  if (!selected_languages.empty() && std::ranges::none_of(selected_languages, [&](const std::string& s) {
        return core::ascii_iequals(s, *tag);
      }))
    return std::nullopt;
  return tag;
}

std::expected<RecognitionOutput, RecordingError> transcribe_external_buffer_for_profile(
    FinalAsrDecoder& decoder, const std::vector<float>& samples, const std::string& language_setting,
    const std::optional<std::string>& first_hint, LazySpeechConfirmation& speech) {
  if (!core::ascii_iequals(language_setting, "auto"))
    return decoder.transcribe_external_buffer(samples, language_setting, false);
  if (!first_hint) return decoder.transcribe_external_buffer(samples, std::nullopt, true);
  auto hinted = decoder.transcribe_external_buffer(samples, first_hint, false);
  if (!hinted) {
    if (!speech.get()) return hinted;
    logger()->warn("Final ASR language hint failed; retrying auto-detect language={} error={}", *first_hint,
                   hinted.error().message);
    return decoder.transcribe_external_buffer(samples, std::nullopt, true);
  }
  const bool empty_text = blank(hinted->text);
  const bool accepted = empty_text ? !speech.get() : confident_enough(*hinted);
  if (accepted) return hinted;
  logger()->warn(
      "Final ASR language hint produced empty or low-confidence output; retrying auto-detect language={} "
      "empty_text={} segments={}",
      *first_hint, empty_text, hinted->segments.size());
  return decoder.transcribe_external_buffer(samples, std::nullopt, true);
}

LocalRecognition run_local_final_recognition(const LocalRecognitionInputs& in, FinalAsrDecoder* decoder,
                                             const std::shared_ptr<const std::vector<float>>& samples,
                                             LazySpeechConfirmation& speech) {
  LocalRecognition r;
  r.decode_model = local_decode_model_id_after_cloud_failure(in.requested_model, in.retained_fallback,
                                                             in.asr_route_use_cloud, in.cloud_start_fallback);
  if (r.decode_model != in.requested_model) {
    r.asr_model_used = r.decode_model;
    logger()->warn(
        "Cloud ASR failed; using the retained local fallback model requested_model={} fallback_model={}",
        in.requested_model, r.decode_model);
  }
  if (!in.enable_timestamps && !in.translate_to_english) {
    r.first_hint = final_asr_hint_from_session_lock(in.language_setting, in.selected_languages,
                                                    in.session_hint, in.decode_engine_type);
    if (r.first_hint)
      logger()->info("Using preview language lock as first final ASR hint language={} model={} engine={}",
                     *r.first_hint, r.decode_model, in.decode_engine_type.value_or(""));
  }
  const bool model_blank = blank(r.decode_model);
  std::optional<RecordingError> init_error;
  if (decoder && !model_blank && !decoder->ready_for_model(r.decode_model)) {
    logger()->info("Initializing local ASR decoder for cloud fallback model={}", r.decode_model);
    if (auto init = decoder->initialize_for_model(r.decode_model); !init) {
      logger()->warn("Local ASR decoder init failed at stop; attempting Whisper recovery error={} model={}",
                     init.error().message, r.decode_model);
      init_error = init.error();
    }
  }
  if (init_error) {
    r.output = std::unexpected(*init_error);
    return r;
  }
  if (!decoder || !decoder->present() || model_blank) {
    r.output = core::fail(RecordingErrorKind::Engine, "Streaming decoder not initialized");
    return r;
  }
  PromptReset reset{decoder};
  decoder->set_initial_prompt(in.initial_prompt);
  const std::vector<float> empty;
  const auto& buffer = samples ? *samples : empty;
  if (!in.enable_timestamps && !buffer.empty()) {
    auto native = decoder->finish_native_capture_stream(buffer.size(), 1600);
    if (!native) {
      r.output = std::unexpected(native.error());
      return r;
    }
    if (*native) {
      r.output = std::move(**native);
      r.detected_language = decoder->last_detected_language();
      return r;
    }
  }
  if (auto stopped = decoder->stop_recording_before_external_transcription(); !stopped) {
    r.output = std::unexpected(stopped.error());
    return r;
  }
  if (buffer.empty()) {
    r.output = RecognitionOutput{};
  } else {
    // Meeting recordings with timestamps are transcribed with segments by the decoder as well; the
    // segment walk of the meeting path is the decoder's.
    r.output =
        transcribe_external_buffer_for_profile(*decoder, buffer, in.language_setting, r.first_hint, speech);
  }
  if (r.output) r.detected_language = decoder->last_detected_language();
  return r;
}

const char* stop_warning_kind_name(StopWarningKind kind) {
  static constexpr auto kTexts = core::make_enum_texts<StopWarningKind>(
      "StopWarningKind", "nothing-captured", "could-not-catch-that", "ai-polishing-unavailable");
  return kTexts.text(kind).data();
}

std::vector<std::string> determine_language_retry_candidates(const std::string& language, bool translate,
                                                             bool meeting,
                                                             const std::vector<std::string>& preferred,
                                                             const std::optional<std::string>& detected,
                                                             bool speech_without_text) {
  if (translate || meeting || !core::ascii_iequals(language, "auto") || preferred.size() < 2) return {};
  if (speech_without_text) return preferred;
  if (!detected) return {};
  const auto tag = normalize_lang_tag(*detected);
  if (!tag) return {};
  if (std::ranges::any_of(preferred, [&](const std::string& p) { return core::ascii_iequals(p, *tag); }))
    return {};
  return preferred;
}

std::expected<AcceptedTranscript, RecordingError> accept_transcript(
    const AcceptanceInputs& in, LocalRecognition recognition, FinalAsrDecoder* decoder,
    const std::shared_ptr<const std::vector<float>>& samples, LazySpeechConfirmation& speech,
    WhisperRecovery* whisper, const NoSoundNotice& no_sound_notice, const TextLanguage& text_language,
    const core::Clock& clock) {
  AcceptedTranscript a;
  a.local_model_for_logs = recognition.asr_model_used.value_or(recognition.decode_model);
  const std::vector<float> empty;
  const auto& buffer = samples ? *samples : empty;

  auto measured_fallback =
      [&](const char* reason) -> std::expected<std::optional<WhisperRecoveryResult>, RecordingError> {
    a.fallback_reason = reason;
    const auto start = clock.now();
    std::expected<std::optional<WhisperRecoveryResult>, RecordingError> answer = std::nullopt;
    if (whisper)
      answer = whisper->recover(buffer, in.language_setting, in.translate_to_english, in.initial_prompt);
    a.fallback_ms = ms_since(clock, start);
    return answer;
  };

  // B. A failed local recognition.
  if (!recognition.output) {
    const RecordingError error = recognition.output.error();
    if (!speech.get()) return std::unexpected(error);
    logger()->warn(
        "Local ASR failed on speech-like audio; attempting Whisper recovery error={} audio_samples={} "
        "duration_s={}",
        error.message, buffer.size(), in.duration_s);
    auto recovered = measured_fallback("local_asr_error");
    if (!recovered) {
      logger()->warn("Whisper recovery failed after local ASR failure recovery_error={}",
                     recovered.error().message);
      return std::unexpected(error);
    }
    if (!*recovered) return std::unexpected(error);
    logger()->info("Whisper recovery succeeded after local ASR failure with model {}",
                   (*recovered)->model_id);
    a.local_model_for_logs = (*recovered)->model_id;
    recognition.detected_language = (*recovered)->language;
    recognition.output = RecognitionOutput{(*recovered)->text, {}};
  }
  a.text = recognition.output->text;
  a.segments = recognition.output->segments;
  std::optional<std::string> detected = recognition.detected_language;

  // C. Empty text on confirmed speech.
  if (!core::shaping::has_substantive_text(a.text) && !in.cloud_pinned && speech.get()) {
    logger()->warn(
        "ASR returned empty text despite confirmed speech (peak={:.3f}, rms={:.4f}, active_ratio={:.3f}); "
        "attempting Whisper fallback",
        in.measures.peak, in.measures.rms, in.measures.active_ratio);
    auto recovered = measured_fallback("empty_text_with_speech");
    if (!recovered) {
      logger()->warn("Whisper fallback failed: {}", recovered.error().message);
    } else if (!*recovered) {
      logger()->warn("Whisper fallback skipped: no downloaded fallback model available");
    } else {
      logger()->info("Whisper fallback succeeded with model {}", (*recovered)->model_id);
      a.local_model_for_logs = (*recovered)->model_id;
      if ((*recovered)->language) detected = (*recovered)->language;
      a.text = (*recovered)->text;
      a.segments.clear();
    }
  }

  // D. Normalised language.
  a.language = detected ? normalize_lang_tag(*detected) : std::nullopt;

  // E. Language mismatch retry.
  const bool substantive = core::shaping::has_substantive_text(a.text);
  std::vector<std::string> candidates;
  const bool meeting = in.recording_type && *in.recording_type == "meeting";
  if (substantive) {
    candidates = determine_language_retry_candidates(in.language_setting, in.translate_to_english, meeting,
                                                     in.preferred_languages, a.language, false);
  } else if (speech.get()) {
    candidates = determine_language_retry_candidates(in.language_setting, in.translate_to_english, meeting,
                                                     in.preferred_languages, a.language, true);
  }
  if (!candidates.empty() && !in.cloud_asr_used && decoder && decoder->present() && !buffer.empty()) {
    if (substantive) {
      logger()->warn("Detected language {} outside preferred set {}; retrying transcription with hints",
                     a.language.value_or(""), list_text(candidates));
    } else {
      logger()->warn(
          "Auto-detect produced no substantive transcript despite speech-like audio; retrying transcription "
          "with "
          "explicit language hints preferred_languages={}",
          list_text(candidates));
    }
    std::optional<std::pair<RecognitionOutput, std::pair<std::string, std::string>>>
        held;  // run, (hint, lang)
    std::optional<RecordingError> error;
    for (const auto& hint : candidates) {
      logger()->info("Retrying transcription with explicit language hint '{}'", hint);
      auto run = decoder->transcribe_external_buffer(buffer, hint, false);
      if (!run) {
        error = run.error();
        break;
      }
      if (blank(run->text)) continue;
      std::optional<std::string> resolved = text_language ? text_language(run->text) : std::nullopt;
      if (!resolved) resolved = decoder->last_detected_language();
      if (resolved) resolved = normalize_lang_tag(*resolved);
      const std::string lang = resolved.value_or(hint);
      if (std::ranges::any_of(candidates,
                              [&](const std::string& c) { return core::ascii_iequals(c, lang); })) {
        held = std::make_pair(std::move(*run), std::make_pair(hint, lang));
        break;
      }
      if (!held) held = std::make_pair(std::move(*run), std::make_pair(hint, lang));
    }
    if (error) {
      logger()->warn("Language mismatch retry failed: {}", error->message);
    } else if (!held) {
      logger()->warn("Language mismatch retry did not produce a better transcript");
    } else {
      logger()->info("Language mismatch retry succeeded with hint '{}'", held->second.first);
      a.text = std::move(held->first.text);
      a.segments.clear();
      a.language = held->second.second;
      a.clear_low_confidence_hints = true;
    }
  }

  // F. Clearing rules.
  const bool has_text = core::shaping::has_substantive_text(a.text);
  if (!has_text || !in.speech_gate_passed) {
    if (has_text) {
      logger()->info("Transcript cleared due to low audio energy");
    } else {
      logger()->info("Transcript contains no substantive characters; clearing empty transcript");
    }
    a.text.clear();
    a.segments.clear();
  }
  if (core::shaping::has_substantive_text(a.text)) {
    a.warning.reset();
    return a;
  }
  const auto words = core::shaping::substantive_word_count(a.text);
  if (in.speech_gate_passed) {
    a.warning = StopWarningKind::CouldNotCatchThat;
    logger()->info(
        "Speech-like audio detected but no reliable transcript kept (peak={:.3f}, rms={:.4f}, "
        "active_ratio={:.3f}, "
        "visual_peak={:.3f}, words={})",
        in.measures.peak, in.measures.rms, in.measures.active_ratio, in.measures.visual_peak, words);
  } else {
    a.warning = StopWarningKind::NothingCaptured;
    logger()->info(
        "No microphone input detected (peak={:.3f}, rms={:.4f}, active_ratio={:.3f}, visual_peak={:.3f}, "
        "words={}); "
        "transcript empty",
        in.measures.peak, in.measures.rms, in.measures.active_ratio, in.measures.visual_peak, words);
    if (no_sound_notice) a.no_sound_notice_shown = no_sound_notice(in.trigger_mode, in.duration_s);
  }
  return a;
}

}  // namespace tivro::commands::recording
