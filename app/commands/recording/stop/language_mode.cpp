#include "app/commands/recording/stop/language_mode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "app/base/language.h"
#include "app/commands/recording/command_surface.h"
#include "app/commands/recording/stop/emphasis.h"
#include "core/enum_text.h"
#include "core/log.h"
#include "core/shaping/char_classes.h"

namespace tivro::commands::recording {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::stop");

bool contains(const std::vector<std::string>& list, const std::optional<std::string>& v) {
  return v && std::ranges::find(list, *v) != list.end();
}

bool is_language_code(std::string_view s) {
  return (s.size() == 2 || s.size() == 3) &&
         std::ranges::all_of(s, [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

std::optional<std::string> normalize_lang_tag(std::string_view text) {
  const auto lowered = normalized_mode(text);
  if (lowered.empty() || lowered == "auto" || lowered == "multilingual" || lowered == "fast" ||
      lowered == "balanced" || lowered == "high")
    return std::nullopt;
  auto code = language::normalize_language_code(lowered);
  if (!is_language_code(code)) return std::nullopt;
  return code;
}

std::vector<std::string> normalize_language_preferences(const std::vector<std::string>& selected) {
  std::vector<std::string> out;
  for (const auto& s : selected) {
    auto tag = normalize_lang_tag(s);
    if (tag && std::ranges::find(out, *tag) == out.end()) out.push_back(*tag);
  }
  return out;
}

std::vector<std::string> resolve_dictionary_languages(std::string_view profile,
                                                      const std::optional<std::string>& language,
                                                      const std::vector<std::string>& selected_languages) {
  std::set<std::string> set;
  if (auto p = normalize_lang_tag(profile)) set.insert(*p);
  if (language)
    if (auto l = normalize_lang_tag(*language)) set.insert(*l);
  if (set.empty())
    for (const auto& s : selected_languages)
      if (auto l = normalize_lang_tag(s)) set.insert(*l);
  return {set.begin(), set.end()};
}

const char* language_source_name(LanguageSource source) {
  static constexpr auto kTexts = core::make_enum_texts<LanguageSource>(
      "LanguageSource", "Profile", "Decoder", "Textual", "Selection", "TranslationMode", "Default");
  return kTexts.text(source).data();
}

LanguageDecision resolve_language_decision(
    std::string_view profile, bool translation_mode, const std::optional<std::string>& decoder_lang,
    const std::optional<SessionLanguageLock>& session_hint, const std::optional<std::string>& textual_lang,
    std::optional<double> textual_conf, std::string_view transcript, std::size_t alphabetic_chars,
    const std::vector<std::string>& selected_languages, const LanguageDetectors& detectors) {
  if (translation_mode) return {"en", LanguageSource::TranslationMode};
  const auto prefs = normalize_language_preferences(selected_languages);
  if (prefs.size() == 1) return {prefs[0], LanguageSource::Selection};
  if (auto p = normalize_lang_tag(profile)) return {*p, LanguageSource::Profile};
  const double conf = textual_conf.value_or(0.0);
  const bool textual_in_prefs = contains(prefs, textual_lang);
  if (textual_in_prefs && alphabetic_chars > 4 && conf >= 0.85)
    return {*textual_lang, LanguageSource::Textual};
  if (contains(prefs, decoder_lang)) return {*decoder_lang, LanguageSource::Decoder};
  if (session_hint) {
    const auto hint_lang = normalize_lang_tag(session_hint->language);
    if (contains(prefs, hint_lang)) {
      if (session_hint->locked_at_ms > 5000 && textual_in_prefs && conf >= 0.7 && alphabetic_chars > 4)
        return {*textual_lang, LanguageSource::Textual};
      return {*hint_lang, LanguageSource::Decoder};
    }
  }
  auto confident = [&](const std::string& lang, double c) {
    return alphabetic_chars >= 5 && c >= (lang == "en" ? 0.55 : 0.7);
  };
  if (textual_in_prefs && confident(*textual_lang, conf)) return {*textual_lang, LanguageSource::Textual};
  if (!prefs.empty() && detectors.detect_with_candidates) {
    if (auto d = detectors.detect_with_candidates(transcript, prefs)) {
      auto lang = normalize_lang_tag(d->first);
      if (contains(prefs, lang) && confident(*lang, d->second)) return {*lang, LanguageSource::Textual};
    }
  }
  if (!prefs.empty()) return {prefs[0], LanguageSource::Selection};
  return {"en", LanguageSource::Default};
}

LanguageEvidence gather_language_evidence(std::string_view transcript,
                                          const std::optional<std::string>& recognizer_language,
                                          const std::vector<std::string>& selected_languages,
                                          std::string_view profile, const LanguageDetectors& detectors) {
  LanguageEvidence ev;
  if (recognizer_language) ev.decoder_language = normalize_lang_tag(*recognizer_language);
  ev.alphabetic_chars = core::shaping::alphabetic_char_count(transcript);
  ev.preferences = normalize_language_preferences(selected_languages);
  if (ev.alphabetic_chars > 4) {
    LanguageDetection d;
    if (ev.preferences.size() < 2) {
      if (detectors.detect_with_confidence) d = detectors.detect_with_confidence(transcript);
    } else if (detectors.detect_with_candidates) {
      d = detectors.detect_with_candidates(transcript, ev.preferences);
    }
    if (d) {
      ev.textual_conf = d->second;
      ev.textual_lang = normalize_lang_tag(d->first);
    }
  }
  ev.post_processing_language = ev.decoder_language ? ev.decoder_language : ev.textual_lang;
  if (detectors.detect_script_hint) ev.script_hint = detectors.detect_script_hint(transcript);
  ev.dictionary_languages =
      resolve_dictionary_languages(profile, ev.post_processing_language, selected_languages);
  return ev;
}

void complete_language_evidence(LanguageEvidence& ev, std::string_view transcript,
                                const LanguageDetectors& detectors) {
  if (!ev.script_hint && detectors.detect_script_hint)
    ev.script_hint = detectors.detect_script_hint(transcript);
  if (ev.post_processing_language) return;
  const auto chars = core::shaping::alphabetic_char_count(transcript);
  if (!ev.textual_lang && detectors.detect_language_code) {
    ev.textual_lang = detectors.detect_language_code(transcript);
    if (ev.textual_lang) {
      logger()->debug("Text language detector found a language during post-processing lang={} chars={}",
                      *ev.textual_lang, chars);
    } else {
      logger()->debug("Textual language detection unavailable during post-processing chars={}", chars);
    }
  }
  ev.post_processing_language = ev.textual_lang;
}

const char* post_asr_policy_label(PostAsrPolicy policy) {
  static constexpr auto kTexts = core::make_enum_texts<PostAsrPolicy>(
      "PostAsrPolicy", "disabled", "mode_none", "professional_note", "run");
  return kTexts.text(policy).data();
}

PostAsrPolicy evaluate_post_asr_policy(bool llm_enabled, std::string_view mode, bool professional_note) {
  if (professional_note) return PostAsrPolicy::ProfessionalNote;
  if (!llm_enabled) return PostAsrPolicy::Disabled;
  if (normalized_mode(mode) == "none") return PostAsrPolicy::ModeNone;
  return PostAsrPolicy::Run;
}

std::string derive_destination(const std::optional<AppContext>& app, std::string_view fallback,
                               const BundleClassifier& classify) {
  if (!app) return std::string(fallback);
  switch (classify ? classify(app->bundle_id) : BundleClass::Other) {
    case BundleClass::Chat:
      return "chat";
    case BundleClass::Email:
      return "email";
    case BundleClass::NoteOrEditor:
      return "editor";
    case BundleClass::Other:
      break;
  }
  if (app->suggested_mode) {
    switch (*app->suggested_mode) {
      case 0:
      case 3:
        return "editor";
      case 2:
        return "email";
      default:
        break;
    }
  }
  return std::string(fallback);
}

std::string destination_hint_for_shaping(std::string_view mode, bool session_override,
                                         const std::optional<AppContext>& app,
                                         const BundleClassifier& classify) {
  const std::string m = normalized_mode(mode).empty() ? std::string("clean") : std::string(mode);
  const auto from_mode = command_surface::normalize_style_group_name(m);
  if (session_override && normalized_mode(m) != "assistant") return from_mode;
  return derive_destination(app, from_mode, classify);
}

ModeResolution resolve_mode(const ModeInputs& in, const BundleClassifier& classify) {
  ModeResolution r;
  std::string mode = in.mode;
  r.destination_hint = destination_hint_for_shaping(mode, in.session_override, in.app_context, classify);
  r.shown_destination = command_surface::normalize_mode_alias(r.destination_hint);
  if (in.auto_mode_enabled && in.llm_enabled && !in.session_override && !in.ask_transcript_only) {
    const auto target = command_surface::rewrite_mode_for_destination(r.destination_hint);
    if (target && normalized_mode(*target) != normalized_mode(mode)) {
      r.aligned_mode = *target;
      mode = *target;
      logger()->info("Auto mode aligning LLM rewrite style to '{}' for destination '{}'", *target,
                     r.destination_hint);
    }
  }
  if (in.ask_transcript_only) {
    r.effective_mode = mode;
  } else if (in.assistant_snapshot_request) {
    r.effective_mode = "assistant";
    r.assistant_requested = true;
  } else {
    r.assistant_requested = normalized_mode(mode) == "assistant";
    r.effective_mode = r.assistant_requested ? std::string("assistant") : mode;
  }
  r.translate_mode = normalized_mode(r.effective_mode) == "translate";
  r.policy = evaluate_post_asr_policy(in.llm_enabled || in.assistant_snapshot_llm, r.effective_mode,
                                      in.professional_note);
  r.assistant_turn_runs = r.policy == PostAsrPolicy::Run;
  r.task_label = r.translate_mode                                   ? "translate"
                 : normalized_mode(r.effective_mode) == "assistant" ? "assistant"
                                                                    : "rewrite";
  return r;
}

uint64_t recording_duration_ms(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  const double ms = std::round(seconds * 1000.0);
  if (ms >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

bool needs_app_context_refresh(uint64_t duration_ms) {
  return duration_ms >= 20001;
}

bool update_performance_metrics(PerformanceMetrics& metrics, uint64_t latency_ms, std::size_t audio_samples,
                                const std::optional<EnginePerformance>& engine) {
  const double seconds = static_cast<double>(audio_samples) / 16000.0;
  if (seconds <= 0) return false;
  metrics.last_rtf = static_cast<float>((static_cast<double>(latency_ms) / 1000.0) / seconds);
  metrics.average_latency_ms = latency_ms;
  if (engine) {
    metrics.acceleration_type = engine->uses_gpu ? "Metal+CoreML" : "CPU";
    metrics.thread_count = engine->thread_count;
  }
  logger()->info("Performance metrics - RTF: {:.3f}, Latency: {}ms, Acceleration: {}, Threads: {}",
                 *metrics.last_rtf, latency_ms, metrics.acceleration_type, metrics.thread_count);
  return true;
}

std::vector<std::string> low_confidence_hint_words(bool enabled,
                                                   const std::vector<LowConfidenceHint>& hints) {
  std::vector<std::string> out;
  if (!enabled) return out;
  for (std::size_t i = 0; i < hints.size() && i < 4; ++i) out.push_back(hints[i].word);
  return out;
}

FreedBufferLog freed_buffer_log_level(std::size_t bytes) {
  if (bytes == 0) return FreedBufferLog::None;
  return bytes >= 4'194'304 ? FreedBufferLog::Debug : FreedBufferLog::Trace;
}

}  // namespace tivro::commands::recording
