#include "app/commands/recording/stop/text_passes.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log.h"
#include "core/shaping/text_hash.h"
#include "core/utf8.h"

namespace tivro::commands::recording {

namespace {

TIVRO_DEFINE_LOGGER("tivro::commands::recording::stop");

uint64_t elapsed_ms(const core::Clock& clock, core::Clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
}

// Removes and returns the hint for a matched word (compared ignoring ASCII case).
std::optional<LowConfidenceHint> take_matching_hint(std::vector<LowConfidenceHint>& hints,
                                                    const std::string& word) {
  const auto key = core::ascii_lower(word);
  auto it = std::ranges::find_if(
      hints, [&](const LowConfidenceHint& h) { return core::ascii_lower(h.word) == key; });
  if (it == hints.end()) return std::nullopt;
  auto hint = *it;
  hints.erase(it);
  return hint;
}

struct PassRun {
  TextPassInputs& in;
  TextPassOutcome& out;
  TextPassServices& services;
  PassTelemetry* telemetry;

  ReplacementLogContext context(int pass, const std::string& text,
                                std::optional<std::size_t> segment = {}) const {
    ReplacementLogContext c;
    if (segment) {
      c.segment_index = segment;
      c.segment_start_ms = (*out.segments)[*segment].start_ms;
      c.segment_end_ms = (*out.segments)[*segment].end_ms;
    }
    c.session_language = in.session_language;
    c.language = out.post_processing_language;
    c.script_hint = in.script_hint;
    c.app_name = in.app_name;
    c.bundle_id = in.bundle_id;
    c.session_id = in.session_id;
    c.text_chars = core::utf8_length(text);
    c.pass = pass;
    return c;
  }

  void log_overlaps(const ReplacementLogContext& ctx,
                    const std::vector<std::pair<std::string, std::string>>& matched_and_replacement) {
    if (!telemetry || !in.low_conf_hints_enabled || out.low_confidence_hints.empty()) return;
    for (const auto& [matched, replacement] : matched_and_replacement) {
      if (auto hint = take_matching_hint(out.low_confidence_hints, matched))
        telemetry->log_low_confidence_overlap(ctx, *hint, matched, replacement, ctx.pass);
    }
  }

  static std::vector<std::pair<std::string, std::string>> pairs(const std::vector<ReplacementEvent>& events) {
    std::vector<std::pair<std::string, std::string>> p;
    for (const auto& e : events) p.emplace_back(e.matched_text, e.replacement_text);
    return p;
  }

  void pass0(const core::Clock& clock) {
    out.pass_order.push_back("pass0");
    const auto start = clock.now();
    if (!out.dictionary_entries.empty() && !out.transcript.empty()) {
      auto r = services.apply_replacements(out.transcript, out.dictionary_entries);
      const auto ctx = context(0, r.text);
      if (telemetry && !r.events.empty()) telemetry->log_dictionary_replacements(ctx, r.events);
      log_overlaps(ctx, pairs(r.events));
      for (const auto& e : r.events)
        if (e.do_not_touch) out.protected_literals.push_back(e.replacement_text);
      std::size_t total = r.count;
      out.transcript = std::move(r.text);
      if (out.segments) {
        for (std::size_t i = 0; i < out.segments->size(); ++i) {
          auto s = services.apply_replacements((*out.segments)[i].text, out.dictionary_entries);
          const auto sctx = context(0, s.text, i);
          if (telemetry && !s.events.empty()) telemetry->log_dictionary_replacements(sctx, s.events);
          total += s.count;
          (*out.segments)[i].text = std::move(s.text);
        }
      }
      if (total > 0) logger()->info("Applied {} dictionary replacements", total);
    }
    out.pass0_ms = elapsed_ms(clock, start);
  }

  void pass1(const core::Clock& clock) {
    out.pass_order.push_back("pass1");
    const auto terms = services.current_terms(out.post_processing_language, out.dictionary_entries);
    auto hotwords = out.dictionary_entries;
    if (terms.enabled && !terms.terms.empty()) {
      auto extra = services.temporary_hotword_entries(terms.terms, out.post_processing_language);
      hotwords.insert(hotwords.end(), extra.begin(), extra.end());
    }
    if (!hotwords.empty() && !out.transcript.empty()) {
      services.prewarm_g2p(out.post_processing_language.value_or("en"));
      const auto start = clock.now();
      auto r = services.apply_near_matches(out.transcript, hotwords, out.post_processing_language,
                                           in.script_hint, NearMatchSettings{});
      if (r.corrected_text) out.transcript = std::move(*r.corrected_text);
      out.pass1_actions = r.actions;
      out.pass1_ms = elapsed_ms(clock, start);
      logger()->info("Pass1 phoneme hotwords completed applied={} proposals={} duration_ms={} text_chars={}",
                     r.actions.size(), r.proposals.size(), *out.pass1_ms, core::utf8_length(out.transcript));
      if (!r.actions.empty()) {
        const auto ctx = context(1, out.transcript);
        if (telemetry) {
          std::vector<ReplacementEvent> events;
          std::vector<std::pair<std::string, std::string>> matched;
          for (const auto& a : r.actions) {
            events.push_back(
                ReplacementEvent{a.entry_id, {}, a.original_text, a.replacement_text, 0, 0, false});
            matched.emplace_back(a.original_text, a.replacement_text);
          }
          telemetry->log_dictionary_replacements(ctx, events);
          log_overlaps(ctx, matched);
        }
        if (out.segments) services.apply_near_match_actions_to_segments(*out.segments, r.actions);
      }
      if (!r.proposals.empty()) {
        if (telemetry) telemetry->log_pass1_proposals(context(1, out.transcript), r.proposals);
        auto emitted = services.emit_pass1_proposals(in.session_id, r.proposals, in.app_name, in.bundle_id,
                                                     out.post_processing_language, in.script_hint);
        if (!emitted)
          logger()->warn("Failed to emit Pass 1 near-match proposals to frontend error={}",
                         emitted.error().message);
      }
      out.pass1_proposals = std::move(r.proposals);
    }
    if (terms.enabled && telemetry) {
      ContextTermsBiasingRecord rec;
      rec.timestamp = clock.wall_now();
      rec.session_id = in.session_id;
      rec.engine = in.cloud_asr_used ? "cloud_asr" : in.local_engine_label.value_or("unknown");
      rec.term_count = terms.terms.size();
      rec.terms_hash = core::shaping::terms_hash(terms.terms);
      rec.window_len = terms.window_len;
      rec.cache_hit = terms.cache_hit;
      rec.replacements_applied = out.pass1_actions.size();
      rec.bundle_id = in.bundle_id;
      rec.app_name = in.app_name;
      telemetry->log_context_terms_biasing(rec);
    }
  }

  void smart_inserts(const core::Clock& clock) {
    out.pass_order.push_back("smartInserts");
    auto entries = services.smart_inserts(out.post_processing_language);
    if (!entries) {
      logger()->warn("Smart Inserts unavailable: {}", entries.error().message);
      return;
    }
    if (entries->empty() || out.transcript.empty()) return;
    const auto start = clock.now();
    auto r = services.apply_smart_inserts(out.transcript, *entries, out.post_processing_language);
    logger()->info("Smart Inserts applied pre-LLM entries={} applied={} matches={}", entries->size(),
                   r.applied, r.matches.size());
    auto as_events = [](const std::vector<SmartInsertMatch>& matches) {
      std::vector<ReplacementEvent> events;
      for (const auto& m : matches)
        events.push_back(ReplacementEvent{m.entry_id, m.trigger, m.matched_text, m.expansion, 0, 0, false});
      return events;
    };
    if (telemetry && !r.matches.empty())
      telemetry->log_dictionary_replacements(context(2, r.text), as_events(r.matches));
    out.transcript = std::move(r.text);
    if (out.segments) {
      for (std::size_t i = 0; i < out.segments->size(); ++i) {
        auto s =
            services.apply_smart_inserts((*out.segments)[i].text, *entries, out.post_processing_language);
        if (telemetry && !s.matches.empty())
          telemetry->log_dictionary_replacements(context(2, s.text, i), as_events(s.matches));
        (*out.segments)[i].text = std::move(s.text);
      }
    }
    out.smart_inserts_ms = elapsed_ms(clock, start);
  }
};

}  // namespace

std::optional<std::string> pass_language(const std::optional<std::string>& post_processing_language,
                                         const std::optional<std::string>& profile_language,
                                         const std::vector<std::string>& dictionary_languages) {
  if (post_processing_language && !post_processing_language->empty()) return post_processing_language;
  if (dictionary_languages.empty()) return std::nullopt;
  if (profile_language &&
      std::ranges::find(dictionary_languages, *profile_language) != dictionary_languages.end())
    return profile_language;
  return *std::ranges::min_element(dictionary_languages);
}

TextPassOutcome run_text_passes(TextPassInputs in, TextPassServices& services, PassTelemetry* telemetry,
                                const core::Clock& clock) {
  TextPassOutcome out;
  out.low_confidence_hints = std::move(in.low_confidence_hints);

  auto entries = services.dictionary_entries(in.dictionary_languages);
  if (entries) {
    out.dictionary_entries = std::move(*entries);
  } else {
    logger()->warn("Dictionary store unavailable: {}", entries.error().message);
  }

  out.post_processing_language =
      pass_language(in.post_processing_language, in.profile_language, in.dictionary_languages);
  out.transcript = in.transcript;
  out.segments = in.segments;
  out.pre_resolution_transcript = in.transcript;
  out.pre_resolution_segments = in.segments;

  const bool run_locally =
      in.notes_route_used || (!in.regional_cleanup_applied && !in.regional_transcription_only);
  if (!run_locally) {
    out.pass_order = {"regionalOrchestrator"};
    return out;
  }
  PassRun run{in, out, services, telemetry};
  run.pass0(clock);
  run.pass1(clock);
  run.smart_inserts(clock);
  return out;
}

}  // namespace tivro::commands::recording
