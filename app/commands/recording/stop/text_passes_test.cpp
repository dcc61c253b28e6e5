#include "app/commands/recording/stop/text_passes.h"

#include <gtest/gtest.h>

#include "core/sim_clock.h"

namespace tivro::commands::recording {
namespace {

// Plain substring replacement stands in for the dictionary, near-match and smart-insert engines;
// each call moves the simulated clock so the pass timings are observable.
class FakeServices : public TextPassServices {
 public:
  explicit FakeServices(core::SimClock& clock) : clock_(clock) {}

  std::expected<std::vector<DictionaryEntry>, RecordingError> dictionary_entries(
      const std::vector<std::string>& languages) override {
    asked_languages = languages;
    if (dictionary_error) return core::fail(RecordingErrorKind::Storage, *dictionary_error);
    return entries;
  }
  ReplacementOutcome apply_replacements(std::string_view text,
                                        const std::vector<DictionaryEntry>& list) override {
    clock_.advance(std::chrono::milliseconds(4));
    ReplacementOutcome r{std::string(text), {}, 0};
    for (const auto& e : list) {
      for (auto pos = r.text.find(e.phrase); pos != std::string::npos; pos = r.text.find(e.phrase, pos)) {
        r.text.replace(pos, e.phrase.size(), e.replacement);
        r.events.push_back(
            {e.id, e.phrase, e.phrase, e.replacement, pos, pos + e.replacement.size(), e.do_not_touch});
        ++r.count;
        pos += e.replacement.size();
      }
    }
    return r;
  }
  ContextTermsSnapshot current_terms(const std::optional<std::string>&,
                                     const std::vector<DictionaryEntry>&) override {
    return terms;
  }
  std::vector<DictionaryEntry> temporary_hotword_entries(const std::vector<std::string>& t,
                                                         const std::optional<std::string>&) override {
    std::vector<DictionaryEntry> out;
    for (const auto& term : t) out.push_back({"term:" + term, term, term, {}, false});
    return out;
  }
  void prewarm_g2p(std::string_view language) override { prewarmed = std::string(language); }
  NearMatchOutcome apply_near_matches(std::string_view text, const std::vector<DictionaryEntry>& hotwords,
                                      const std::optional<std::string>&, const std::optional<std::string>&,
                                      const NearMatchSettings& settings) override {
    clock_.advance(std::chrono::milliseconds(7));
    seen_settings = settings;
    hotword_count = hotwords.size();
    NearMatchOutcome r;
    std::string t(text);
    for (const auto& [heard, meant] : sounds_like) {
      const auto pos = t.find(heard);
      if (pos == std::string::npos) continue;
      t.replace(pos, heard.size(), meant);
      r.actions.push_back({heard, meant, "e", 0.9f});
    }
    if (!r.actions.empty()) r.corrected_text = t;
    r.proposals = proposals;
    return r;
  }
  void apply_near_match_actions_to_segments(std::vector<TimestampedSegment>& segments,
                                            const std::vector<NearMatchAction>& actions) override {
    for (auto& s : segments)
      for (const auto& a : actions)
        if (auto pos = s.text.find(a.original_text); pos != std::string::npos)
          s.text.replace(pos, a.original_text.size(), a.replacement_text);
  }
  std::expected<void, RecordingError> emit_pass1_proposals(uint64_t, const std::vector<NearMatchProposal>& p,
                                                           const std::string&, const std::string&,
                                                           const std::optional<std::string>&,
                                                           const std::optional<std::string>&) override {
    emitted += p.size();
    if (emit_fails) return core::fail(RecordingErrorKind::Interface, "window gone");
    return {};
  }
  std::expected<std::vector<SmartInsertEntry>, RecordingError> smart_inserts(
      const std::optional<std::string>&) override {
    if (smart_error) return core::fail(RecordingErrorKind::Storage, *smart_error);
    return inserts;
  }
  SmartInsertOutcome apply_smart_inserts(std::string_view text, const std::vector<SmartInsertEntry>& list,
                                         const std::optional<std::string>&) override {
    clock_.advance(std::chrono::milliseconds(2));
    SmartInsertOutcome r{std::string(text), {}, 0};
    for (const auto& e : list)
      if (auto pos = r.text.find(e.trigger); pos != std::string::npos) {
        r.text.replace(pos, e.trigger.size(), e.expansion);
        r.matches.push_back({e.id, e.trigger, e.trigger, e.expansion});
        ++r.applied;
      }
    return r;
  }

  std::vector<DictionaryEntry> entries;
  std::optional<std::string> dictionary_error;
  ContextTermsSnapshot terms;
  std::vector<std::pair<std::string, std::string>> sounds_like;
  std::vector<NearMatchProposal> proposals;
  bool emit_fails = false;
  std::vector<SmartInsertEntry> inserts;
  std::optional<std::string> smart_error;

  std::vector<std::string> asked_languages;
  std::optional<std::string> prewarmed;
  NearMatchSettings seen_settings{0, 0, 0};
  std::size_t hotword_count = 0;
  std::size_t emitted = 0;

 private:
  core::SimClock& clock_;
};

class RecordingTelemetry : public PassTelemetry {
 public:
  void log_dictionary_replacements(const ReplacementLogContext& c,
                                   const std::vector<ReplacementEvent>& e) override {
    replacements.emplace_back(c, e);
  }
  void log_pass1_proposals(const ReplacementLogContext&, const std::vector<NearMatchProposal>& p) override {
    proposals += p.size();
  }
  void log_context_terms_biasing(const ContextTermsBiasingRecord& r) override { biasing.push_back(r); }
  void log_low_confidence_overlap(const ReplacementLogContext&, const LowConfidenceHint& hint,
                                  const std::string&, const std::string&, int pass) override {
    overlaps.emplace_back(hint.word, pass);
  }
  std::vector<std::pair<ReplacementLogContext, std::vector<ReplacementEvent>>> replacements;
  std::size_t proposals = 0;
  std::vector<ContextTermsBiasingRecord> biasing;
  std::vector<std::pair<std::string, int>> overlaps;
};

struct PassesTest : ::testing::Test {
  core::SimClock clock;
  FakeServices services{clock};
  RecordingTelemetry telemetry;
  TextPassInputs in;
  void SetUp() override {
    in.session_id = 42;
    in.dictionary_languages = {"en"};
    in.app_name = "Mail";
    in.bundle_id = "com.example.mail";
  }
};

TEST_F(PassesTest, EmptyTranscriptRunsOnlyTheFirstClock) {
  services.entries = {{"1", "tivro", "Tivro", {}, false}};
  const auto out = run_text_passes(in, services, &telemetry, clock);
  EXPECT_EQ(out.pass_order, (std::vector<std::string>{"pass0", "pass1", "smartInserts"}));
  EXPECT_TRUE(out.pass0_ms);
  EXPECT_FALSE(out.pass1_ms);
  EXPECT_FALSE(out.smart_inserts_ms);
  EXPECT_EQ(out.transcript, "");
}

TEST_F(PassesTest, RegionalGate) {
  struct Case {
    bool cleanup_applied, transcription_only, notes;
    bool runs;
  };
  const Case cases[] = {{true, false, false, false},
                        {false, true, false, false},
                        {false, false, false, true},
                        {true, true, true, true}};
  services.entries = {{"1", "tivro", "Tivro", {}, false}};
  for (const auto& c : cases) {
    in.transcript = "hello tivro";
    in.regional_cleanup_applied = c.cleanup_applied;
    in.regional_transcription_only = c.transcription_only;
    in.notes_route_used = c.notes;
    const auto out = run_text_passes(in, services, nullptr, clock);
    EXPECT_EQ(out.transcript, c.runs ? "hello Tivro" : "hello tivro");
    if (!c.runs) {
      EXPECT_EQ(out.pass_order, std::vector<std::string>{"regionalOrchestrator"});
    }
    EXPECT_EQ(out.pre_resolution_transcript, "hello tivro");
  }
}

TEST_F(PassesTest, AllThreePassesRewriteTranscriptAndSegments) {
  services.entries = {{"d1", "tivro", "Tivro", {}, true}, {"d2", "k8s", "Kubernetes", {}, false}};
  services.sounds_like = {{"Jon", "John"}};
  services.proposals = {NearMatchProposal{"p1", "Smyth", "Smith", 0.7f, "e", "Smith", "en", "k"}};
  services.inserts = {{"s1", "my address", "1 Main St"}};
  in.transcript = "tivro and k8s for Jon at my address";
  in.segments = std::vector<TimestampedSegment>{{0, 1000, "tivro and k8s", {}},
                                                {1000, 2500, "for Jon at my address", {}}};
  in.low_conf_hints_enabled = true;
  in.low_confidence_hints = {{"K8S", "model"}, {"jon", "model"}, {"other", "model"}};

  const auto out = run_text_passes(in, services, &telemetry, clock);
  EXPECT_EQ(out.transcript, "Tivro and Kubernetes for John at 1 Main St");
  ASSERT_TRUE(out.segments);
  EXPECT_EQ((*out.segments)[0].text, "Tivro and Kubernetes");
  EXPECT_EQ((*out.segments)[1].text, "for John at 1 Main St");
  EXPECT_EQ(out.pre_resolution_transcript, in.transcript);
  EXPECT_EQ((*out.pre_resolution_segments)[1].text, "for Jon at my address");

  EXPECT_EQ(out.protected_literals, std::vector<std::string>{"Tivro"});
  EXPECT_EQ(out.pass0_ms, 12u);  // transcript and two segments, 4 ms each
  EXPECT_EQ(out.pass1_ms, 7u);
  EXPECT_EQ(out.smart_inserts_ms, 6u);
  EXPECT_EQ(out.pass1_actions.size(), 1u);
  EXPECT_EQ(services.emitted, 1u);
  EXPECT_EQ(services.prewarmed, "en");
  EXPECT_EQ(services.seen_settings.span_limit, 3u);
  EXPECT_FLOAT_EQ(services.seen_settings.first_threshold, 0.75f);
  EXPECT_FLOAT_EQ(services.seen_settings.second_threshold, 0.8f);

  // Segment records carry their index and time range; passes are numbered 0, 1, 2.
  ASSERT_GE(telemetry.replacements.size(), 4u);
  EXPECT_FALSE(telemetry.replacements[0].first.segment_index);
  EXPECT_EQ(telemetry.replacements[1].first.segment_index, 0u);
  EXPECT_EQ(telemetry.replacements[1].first.segment_end_ms, 1000u);
  EXPECT_EQ(telemetry.replacements.back().first.pass, 2);
  EXPECT_EQ(telemetry.overlaps, (std::vector<std::pair<std::string, int>>{{"K8S", 0}, {"jon", 1}}));
  ASSERT_EQ(out.low_confidence_hints.size(), 1u);
  EXPECT_EQ(out.low_confidence_hints[0].word, "other");
}

TEST_F(PassesTest, ContextTermsAloneDrivePass1AndTheBiasingRecord) {
  services.terms = {true, {"Anjali", "Tivro"}, 512, true};
  services.sounds_like = {{"and Jolly", "Anjali"}};
  in.transcript = "ping and Jolly";
  in.local_engine_label = "parakeet";
  auto out = run_text_passes(in, services, &telemetry, clock);
  EXPECT_EQ(out.transcript, "ping Anjali");
  EXPECT_EQ(services.hotword_count, 2u);
  ASSERT_EQ(telemetry.biasing.size(), 1u);
  EXPECT_EQ(telemetry.biasing[0].engine, "parakeet");
  EXPECT_EQ(telemetry.biasing[0].term_count, 2u);
  EXPECT_EQ(telemetry.biasing[0].replacements_applied, 1u);
  EXPECT_EQ(telemetry.biasing[0].terms_hash->size(), 64u);

  telemetry.biasing.clear();
  services.terms.enabled = false;
  services.terms.terms.clear();
  out = run_text_passes(in, services, &telemetry, clock);
  EXPECT_TRUE(telemetry.biasing.empty());
  EXPECT_FALSE(out.pass1_ms);
}

TEST_F(PassesTest, UnavailableStoresAndFailedEmitChangeNothingElse) {
  services.dictionary_error = "Dictionary store not initialized";
  services.smart_error = "Smart Inserts store not initialized";
  services.terms = {true, {"Zed"}, 10, false};
  services.proposals = {NearMatchProposal{"p1", "zet", "Zed", 0.6f, "e", "Zed", {}, "k"}};
  services.emit_fails = true;
  in.transcript = "call zet";
  const auto out = run_text_passes(in, services, nullptr, clock);
  EXPECT_EQ(out.transcript, "call zet");
  EXPECT_EQ(out.pass1_proposals.size(), 1u);
  EXPECT_EQ(out.pass_order, (std::vector<std::string>{"pass0", "pass1", "smartInserts"}));
  EXPECT_FALSE(out.smart_inserts_ms);
}

TEST(PassLanguage, PrefersPostProcessingThenProfileThenAStableMember) {
  EXPECT_EQ(pass_language("de", "fr", {"fr"}), "de");
  EXPECT_EQ(pass_language(std::nullopt, "fr", {"fr"}), "fr");
  EXPECT_EQ(pass_language(std::nullopt, std::nullopt, {"es", "de"}), "de");
  EXPECT_EQ(pass_language(std::string(""), std::nullopt, {}), std::nullopt);
}

}  // namespace
}  // namespace tivro::commands::recording
