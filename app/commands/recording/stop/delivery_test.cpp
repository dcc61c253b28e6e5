#include "app/commands/recording/stop/delivery.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace tivro::commands::recording {
namespace {

LlmPostProcessResult applied(std::string text, bool semantic = false) {
  LlmPostProcessResult r;
  r.text = std::move(text);
  r.llm_applied = true;
  r.llm_attempted = true;
  r.semantic_output = semantic;
  r.model_used = "model";
  return r;
}

DeliveryInputs inputs(std::optional<LlmPostProcessResult> result, std::string mode = "clean") {
  DeliveryInputs in;
  in.session_id = "7";
  in.result = std::move(result);
  in.transcript = "um the raw transcript";
  in.pre_resolution_transcript = "um the raw transcript";
  in.draft_cleaned = "The raw transcript.";
  in.mode = std::move(mode);
  return in;
}

TEST(SelectFinalText, FollowsTheRulesInOrder) {
  struct Case {
    const char* name;
    LlmPostProcessResult result;
    std::string mode;
    bool assistant;
    bool use_draft;
    std::string expected;
  };
  auto failed = applied("fallback text");
  failed.llm_applied = false;
  auto blank = applied("  \n ");
  const Case cases[] = {
      {"model output", applied("Cleaned."), "clean", false, false, "Cleaned."},
      {"mode none wins over a result", applied("Cleaned."), "NONE", false, false, "draft"},
      {"light preference takes the draft", applied("Cleaned."), "clean", false, true, "draft"},
      {"failed assistant delivers transcript", failed, "assistant", true, false, "transcript"},
      {"failed dictation delivers fallback", failed, "clean", false, false, "fallback text"},
      {"blank result falls back to transcript", blank, "clean", false, false, "transcript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_final_text_after_llm(c.result, "transcript", "draft", c.mode, c.assistant, c.use_draft),
              c.expected);
  }
  // All candidates blank: the choice stays as it was.
  EXPECT_EQ(select_final_text_after_llm(blank, " ", "", "clean", false, false), "  \n ");
}

TEST(SelectFinalText, EmptyChoiceWarnsWithTheCharactersTaken) {
  tivro::testing::LogCapture logs;
  auto blank = applied(" ");
  EXPECT_EQ(select_final_text_after_llm(blank, "caf\xC3\xA9 au lait", "draft", "clean", false, false),
            "caf\xC3\xA9 au lait");
  const auto lines = logs.of("tivro::commands::recording::stop");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("warning|select_final_text_after_llm: chosen candidate was empty; falling back to "
                          "non-empty alternative"),
            std::string::npos);
  EXPECT_NE(lines[0].find("fallback_chars=12"), std::string::npos);  // characters, not bytes
}

TEST(PrepareDelivery, ModeNoneDeliversDraftCleanedEvenWithAResult) {
  auto in = inputs(applied("Model text."), "none");
  const auto out = prepare_delivery(in, {});
  EXPECT_EQ(out.delivered_text, "The raw transcript.");
  EXPECT_FALSE(out.formatting);
}

TEST(PrepareDelivery, MissingOrFailedCleanupStillDeliversText) {
  auto out = prepare_delivery(inputs(std::nullopt), {});
  EXPECT_EQ(out.delivered_text, "um the raw transcript");

  LlmPostProcessResult failed;
  failed.text = "um the raw transcript";
  failed.llm_attempted = true;
  failed.fallback_reason = "cloud_cleanup_guard_timeout";
  auto in = inputs(failed);
  in.use_cloud_llm_for_cleanup = true;
  out = prepare_delivery(in, {});
  EXPECT_EQ(out.delivered_text, "um the raw transcript");
  EXPECT_FALSE(out.markdown_emphasis);
}

TEST(PrepareDelivery, SkipUsesTrimmedTranscriptThenPreResolution) {
  auto in = inputs(applied("Model."));
  in.skip_llm_post_processing = true;
  in.transcript = "  ";
  in.pre_resolution_transcript = " before passes ";
  EXPECT_EQ(prepare_delivery(in, {}).delivered_text, "before passes");
}

TEST(PrepareDelivery, SemanticCloudResultRendersPerEmphasisMode) {
  const std::string html = "<p>Meet at <strong>noon</strong> \"sharp\" &amp; bring {notes}</p>";
  auto in = inputs(applied(html, true), "message");
  in.use_cloud_llm_for_cleanup = true;
  in.destination_delivery_mode = "rich";
  auto out = prepare_delivery(in, {});
  EXPECT_EQ(out.emphasis_mode, "rich_text_html");
  EXPECT_EQ(out.delivered_text, "Meet at noon \"sharp\" & bring {notes}");
  ASSERT_TRUE(out.rendering.html && out.rendering.rtf);
  EXPECT_NE(out.rendering.html->find("<strong>noon</strong> &quot;sharp&quot; &amp; bring {notes}"),
            std::string::npos);
  EXPECT_NE(out.rendering.rtf->find("{\\b noon} \"sharp\" & bring \\{notes\\}"), std::string::npos);
  ASSERT_TRUE(out.formatting);
  EXPECT_TRUE(out.formatting->rich_html_generated && out.formatting->rich_rtf_generated);
  EXPECT_EQ(out.history_rewrite_text, out.delivered_text);

  in.destination_delivery_mode = "none";
  out = prepare_delivery(in, {});
  EXPECT_EQ(out.emphasis_mode, "none");
  EXPECT_EQ(out.delivered_text, "Meet at noon \"sharp\" & bring {notes}");
  EXPECT_FALSE(out.rendering.html || out.rendering.rtf);
  // The HTML kept beside the plain delivery is rendered for rich text all the same.
  ASSERT_TRUE(out.delivered_html);
  EXPECT_NE(out.delivered_html->find("<strong>noon</strong>"), std::string::npos);
}

TEST(PrepareDelivery, MarkdownEmphasisOnlyForAcceptedCloudOutput) {
  const std::string text = "Ship it **today**";
  struct Case {
    const char* name;
    bool cloud;
    std::optional<std::string> fallback_reason;
    std::string expected_plain;
    bool rich;
  };
  const Case cases[] = {
      {"cloud output renders", true, std::nullopt, "Ship it today", true},
      {"local output keeps asterisks", false, std::nullopt, "Ship it **today**", false},
      {"ungrounded output stays plain", true, "ungrounded_cleanup_expansion", "Ship it **today**", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = applied(text);
    r.fallback_reason = c.fallback_reason;
    auto in = inputs(r);
    in.use_cloud_llm_for_cleanup = c.cloud;
    in.destination_delivery_mode = "rich";
    const auto out = prepare_delivery(in, {});
    EXPECT_EQ(out.delivered_text, c.expected_plain);
    EXPECT_EQ(out.rendering.html.has_value(), c.rich);
    EXPECT_EQ(out.formatting.has_value(), c.rich);
    if (c.rich) {
      EXPECT_EQ(out.formatting->emphasis_source, text);
    }
  }
}

TEST(PrepareDelivery, AssistantReplyRendersAndKeepsItsSourceForHistory) {
  auto in = inputs(applied("<p>Sure, <em>done</em></p>", true), "assistant");
  in.assistant_requested = true;
  const auto out = prepare_delivery(in, {});
  EXPECT_EQ(out.delivered_text, "Sure, done");
  EXPECT_TRUE(out.history_from_assistant_rendering);
  EXPECT_EQ(out.history_delivered_text, "<p>Sure, <em>done</em></p>");
  ASSERT_TRUE(out.formatting);
  EXPECT_EQ(out.formatting->emphasis_source, "<p>Sure, <em>done</em></p>");
}

TEST(PrepareDelivery, TaggingAndLanguageHooks) {
  auto in = inputs(applied("hello team"));
  in.post_processing_language = std::nullopt;
  DeliveryHooks hooks;
  hooks.tag = [](std::string t) { return t + " @anna"; };
  hooks.detect_language_code = [](std::string_view) { return std::optional<std::string>("en"); };
  hooks.detect_script_hint = [](std::string_view) { return std::optional<std::string>("Latin"); };
  auto out = prepare_delivery(in, hooks);
  EXPECT_EQ(out.delivered_text, "hello team @anna");
  EXPECT_EQ(out.delivered_language, "en");
  EXPECT_EQ(out.delivered_script_hint, "Latin");

  in.translate_target = "de";
  in.script_hint = "Cyrillic";
  out = prepare_delivery(in, hooks);
  EXPECT_EQ(out.delivered_language, "de");
  EXPECT_EQ(out.delivered_script_hint, "Cyrillic");
}

TEST(HistoryForms, AlignedFormattingAndRegionalSemanticFlag) {
  DeliveryFormatting f;
  f.emphasis_mode = "rich_text_html";
  EXPECT_EQ(aligned_history_delivery_formatting("a", "a", f), f);
  EXPECT_FALSE(aligned_history_delivery_formatting("a", "b", f));
  EXPECT_EQ(canonical_history_rewrite_text("a **b**", true), "a b");
  EXPECT_EQ(canonical_history_rewrite_text("a **b**\r\n", false), "a **b**\n");

  EXPECT_TRUE(regional_fallback_semantic_html_output(std::string("<p>x</p>"), false, "none"));
  EXPECT_FALSE(regional_fallback_semantic_html_output(std::nullopt, false, "clean"));
  EXPECT_TRUE(regional_fallback_semantic_html_output(std::nullopt, true, " Email "));
  EXPECT_FALSE(regional_fallback_semantic_html_output(std::nullopt, true, "assistant"));
}

}  // namespace
}  // namespace tivro::commands::recording

namespace tivro::commands::recording {
namespace {

TEST(PrepareDelivery, LightCleanupOutputIsDeliveredWhenValid) {
  LlmPostProcessResult light;
  light.text = "The light model's text.";
  light.llm_applied = light.llm_attempted = true;
  light.model_used = "tivro-light-cleanup-en-v1";
  auto in = inputs(light);
  in.light_cleanup_active = true;
  EXPECT_EQ(prepare_delivery(in, {}).delivered_text, "The light model's text.");

  light.llm_applied = false;
  light.text = in.transcript;
  light.fallback_reason = "light_cleanup_unavailable";
  in.result = light;
  EXPECT_EQ(prepare_delivery(in, {}).delivered_text, "The raw transcript.");
}

}  // namespace
}  // namespace tivro::commands::recording
