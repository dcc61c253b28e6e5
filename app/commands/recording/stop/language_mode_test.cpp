#include "app/commands/recording/stop/language_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tivro::commands::recording {
namespace {

LanguageDetectors no_detectors() {
  return {};
}

TEST(LanguageTags, NormaliseAndRejectNonLanguages) {
  EXPECT_EQ(normalize_lang_tag(" en-US "), "en");
  EXPECT_EQ(normalize_lang_tag("English"), "en");
  EXPECT_EQ(normalize_lang_tag("German"), "de");
  EXPECT_EQ(normalize_lang_tag("AUTO"), std::nullopt);
  EXPECT_EQ(normalize_lang_tag("balanced"), std::nullopt);
  EXPECT_EQ(normalize_lang_tag("default"), std::nullopt);
  EXPECT_EQ(normalize_lang_tag(""), std::nullopt);
  EXPECT_EQ(normalize_language_preferences({"en", "EN-gb", "de", "auto"}),
            (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(resolve_dictionary_languages("", std::nullopt, {"fr", "de", "fr"}),
            (std::vector<std::string>{"de", "fr"}));
  EXPECT_EQ(resolve_dictionary_languages("de", std::string("de"), {"fr"}), std::vector<std::string>{"de"});
}

TEST(LanguageDecision, RulesInOrder) {
  struct Case {
    const char* name;
    std::string profile;
    std::optional<std::string> decoder;
    std::optional<SessionLanguageLock> hint;
    std::optional<std::string> textual;
    std::optional<double> conf;
    std::size_t letters;
    std::vector<std::string> selected;
    LanguageDecision expected;
  };
  const Case cases[] = {
      {"single selection wins over the recogniser",
       "",
       "de",
       {},
       {},
       {},
       3,
       {"fr"},
       {"fr", LanguageSource::Selection}},
      {"nothing known gives the default", "", {}, {}, {}, {}, 10, {}, {"en", LanguageSource::Default}},
      {"profile tag", "de", "en", {}, {}, {}, 10, {"en", "fr"}, {"de", LanguageSource::Profile}},
      {"confident textual", "", "en", {}, "fr", 0.9, 10, {"en", "fr"}, {"fr", LanguageSource::Textual}},
      {"decoder in selection", "", "en", {}, "fr", 0.8, 10, {"en", "fr"}, {"en", LanguageSource::Decoder}},
      {"late session lock loses to textual 0.72",
       "",
       {},
       SessionLanguageLock{"de", 6000},
       "fr",
       0.72,
       10,
       {"de", "fr"},
       {"fr", LanguageSource::Textual}},
      {"early session lock wins",
       "",
       {},
       SessionLanguageLock{"de", 4000},
       "fr",
       0.72,
       10,
       {"de", "fr"},
       {"de", LanguageSource::Decoder}},
      {"english at 0.6 is enough", "", {}, {}, "en", 0.6, 10, {"de", "en"}, {"en", LanguageSource::Textual}},
      {"german at 0.6 is not", "", {}, {}, "de", 0.6, 10, {"en", "de"}, {"en", LanguageSource::Selection}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_language_decision(c.profile, false, c.decoder, c.hint, c.textual, c.conf, "text",
                                        c.letters, c.selected, no_detectors()),
              c.expected);
  }
  EXPECT_EQ(resolve_language_decision("de", true, {}, {}, {}, {}, "", 0, {"fr"}, no_detectors()),
            (LanguageDecision{"en", LanguageSource::TranslationMode}));
  LanguageDetectors restricted;
  restricted.detect_with_candidates = [](std::string_view, const std::vector<std::string>& c) {
    return LanguageDetection{{c.back(), 0.75}};
  };
  EXPECT_EQ(
      resolve_language_decision("", false, {}, {}, {}, {}, "bonjour tout", 11, {"en", "fr"}, restricted),
      (LanguageDecision{"fr", LanguageSource::Textual}));
}

TEST(LanguageEvidence, ShortTranscriptsGetNoTextualDetection) {
  int calls = 0;
  LanguageDetectors d;
  d.detect_with_confidence = [&](std::string_view) {
    ++calls;
    return LanguageDetection{{"de", 0.99}};
  };
  d.detect_script_hint = [](std::string_view) { return std::optional<std::string>("Latin"); };
  auto ev = gather_language_evidence("ok go", std::nullopt, {"en"}, "", d);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(ev.textual_lang);
  EXPECT_FALSE(ev.post_processing_language);
  EXPECT_EQ(ev.dictionary_languages, std::vector<std::string>{"en"});
  ev = gather_language_evidence("Guten Morgen", std::string("auto"), {"en"}, "", d);
  EXPECT_EQ(ev.alphabetic_chars, 11u);
  EXPECT_EQ(ev.textual_lang, "de");
  EXPECT_EQ(ev.post_processing_language, "de");
  EXPECT_EQ(ev.script_hint, "Latin");

  d.detect_language_code = [](std::string_view) { return std::optional<std::string>("ja"); };
  LanguageEvidence empty;
  complete_language_evidence(empty, "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF", d);
  EXPECT_EQ(empty.post_processing_language, "ja");
}

BundleClass classify(std::string_view bundle) {
  if (bundle == "chat.app") return BundleClass::Chat;
  if (bundle == "mail.app") return BundleClass::Email;
  if (bundle == "notes.app") return BundleClass::NoteOrEditor;
  return BundleClass::Other;
}

TEST(ModeResolution, AlignmentOverrideAndAssistant) {
  struct Case {
    const char* name;
    ModeInputs in;
    std::string hint, shown;
    std::optional<std::string> aligned;
    std::string effective;
    bool assistant;
    PostAsrPolicy policy;
    std::string task;
  };
  const AppContext chat{"Chat", "chat.app", {}}, notes{"Notes", "notes.app", {}}, other{"X", "x.app", 2};
  const Case cases[] = {
      {"email in chat aligns to clean",
       {true, "email", true, false, chat},
       "chat",
       "chat",
       "clean",
       "clean",
       false,
       PostAsrPolicy::Run,
       "rewrite"},
      {"session override keeps the mode",
       {true, "email", true, true, chat},
       "email",
       "email",
       {},
       "email",
       false,
       PostAsrPolicy::Run,
       "rewrite"},
      {"Clean in editor changes nothing",
       {true, "Clean", true, false, notes},
       "editor",
       "doc",
       {},
       "Clean",
       false,
       PostAsrPolicy::Run,
       "rewrite"},
      {"assistant request wins",
       {true, "clean", false, false, chat, false, true},
       "chat",
       "chat",
       {},
       "assistant",
       true,
       PostAsrPolicy::Run,
       "assistant"},
      {"suggested mode decides unknown bundles",
       {true, "translate", false, false, other},
       "email",
       "email",
       {},
       "translate",
       false,
       PostAsrPolicy::Run,
       "translate"},
      {"clean-up off",
       {false, "clean", true, false, {}},
       "doc",
       "doc",
       {},
       "clean",
       false,
       PostAsrPolicy::Disabled,
       "rewrite"},
      {"assistant wants the model with clean-up off",
       {false, "clean", false, false, {}, false, true, true},
       "doc",
       "doc",
       {},
       "assistant",
       true,
       PostAsrPolicy::Run,
       "assistant"},
      {"mode none",
       {true, " None ", false, false, {}},
       "doc",
       "doc",
       {},
       " None ",
       false,
       PostAsrPolicy::ModeNone,
       "rewrite"},
      {"professional note",
       {true, "clean", false, false, {}, false, false, false, true},
       "doc",
       "doc",
       {},
       "clean",
       false,
       PostAsrPolicy::ProfessionalNote,
       "rewrite"},
      {"ask transcript only never aligns",
       {true, "email", true, false, chat, true, true},
       "chat",
       "chat",
       {},
       "email",
       false,
       PostAsrPolicy::Run,
       "rewrite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = resolve_mode(c.in, classify);
    EXPECT_EQ(r.destination_hint, c.hint);
    EXPECT_EQ(r.shown_destination, c.shown);
    EXPECT_EQ(r.aligned_mode, c.aligned);
    EXPECT_EQ(r.effective_mode, c.effective);
    EXPECT_EQ(r.assistant_requested, c.assistant);
    EXPECT_EQ(r.policy, c.policy);
    EXPECT_EQ(r.task_label, c.task);
  }
}

TEST(PerformanceMetrics, UsesTheRecordingsOwnSamples) {
  PerformanceMetrics m;
  EXPECT_FALSE(update_performance_metrics(m, 500, 0, std::nullopt));
  EXPECT_FALSE(m.last_rtf);
  EXPECT_TRUE(update_performance_metrics(m, 500, 16000 * 5, EnginePerformance{false, 4}));
  EXPECT_FLOAT_EQ(*m.last_rtf, 0.1f);
  EXPECT_EQ(m.average_latency_ms, 500u);
  EXPECT_EQ(m.acceleration_type, "CPU");
  EXPECT_EQ(m.thread_count, 4);

  EXPECT_EQ(recording_duration_ms(20.0), 20000u);
  EXPECT_EQ(recording_duration_ms(20.0005), 20001u);
  EXPECT_EQ(recording_duration_ms(-1), 0u);
  EXPECT_EQ(recording_duration_ms(std::nan("")), 0u);
  EXPECT_EQ(recording_duration_ms(1e30), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(needs_app_context_refresh(recording_duration_ms(20.0)));
  EXPECT_TRUE(needs_app_context_refresh(recording_duration_ms(20.001)));

  EXPECT_EQ(freed_buffer_log_level(4'194'304), FreedBufferLog::Debug);
  EXPECT_EQ(freed_buffer_log_level(4'194'303), FreedBufferLog::Trace);
  EXPECT_EQ(freed_buffer_log_level(0), FreedBufferLog::None);

  const std::vector<LowConfidenceHint> hints{{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}};
  EXPECT_EQ(low_confidence_hint_words(true, hints), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(low_confidence_hint_words(false, hints).empty());
}

}  // namespace
}  // namespace tivro::commands::recording
