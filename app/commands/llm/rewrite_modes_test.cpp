#include "app/commands/llm/rewrite_modes.h"

#include <gtest/gtest.h>

namespace tivro::commands::llm {
namespace {

TEST(RewriteModes, NamesAndEmphasis) {
  EXPECT_EQ(rewrite_mode_from_name("  Message "), RewriteMode::Clean);
  EXPECT_EQ(rewrite_mode_from_name("Summary"), std::nullopt);
  EXPECT_EQ(rewrite_mode_from_name("NONE"), RewriteMode::None);
  EXPECT_FALSE(uses_semantic_writing_output("assistant"));
  EXPECT_TRUE(uses_semantic_writing_output(" Note"));
  EXPECT_TRUE(should_resolve_browser_emphasis_target("Chat", "slack_tags"));
  EXPECT_FALSE(should_resolve_browser_emphasis_target("other", "slack_tags"));

  RequestContext ctx;
  ctx.bundle_id = "com.example.mail";
  DeliveryModeLookup rich = [](auto&, auto&) { return std::string("html_paste"); };
  DeliveryModeLookup plain = [](auto&, auto&) { return std::string("none"); };
  auto assistant = resolve_emphasis_modes_for_request(true, "assistant", ctx, rich);
  ASSERT_TRUE(assistant);
  EXPECT_EQ(assistant->delivery_mode, "html_paste");
  EXPECT_FALSE(assistant->emphasis_mode);
  EXPECT_FALSE(resolve_emphasis_modes_for_request(true, "slack_tags", ctx, rich));
  EXPECT_EQ(resolve_emphasis_mode_for_request(true, "clean", ctx, rich), "rich_text_html");
  EXPECT_EQ(resolve_emphasis_mode_for_request(true, "clean", ctx, plain), "none");
  EXPECT_EQ(resolve_emphasis_mode_for_request(false, "clean", ctx, rich), std::nullopt);
}

TEST(RewriteModes, ControlHeadersAndWrapperTagsAreStripped) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> headers = {
      {"\xEF\xBB\xBF  <<TASK: clean>>\nmore header\n\nbody line", "body line"},
      {"<<TASK: clean>>", ""},
      {"<<TASK: x>>\n\n\n\nbody", "body"},
      {"<<TASK: x>>\nbody", "body"},
      {"words then <<TASK: x>>\n\nbody", "words then <<TASK: x>>\n\nbody"},
  };
  for (const auto& c : headers) EXPECT_EQ(strip_control_header_block(c.in), c.want) << c.in;
  std::vector<Case> tags = {
      {"before <cleaned> the text </cleaned> after", "the text"},
      {"<note>\n  open only", "open only"},
      {"<out></out>", ""},
      {"  plain  ", "plain"},
      {"<email>Hi</email> and <out>x</out>", "x"},  // pairs are tried in table order
      {"", ""},
  };
  for (const auto& c : tags) EXPECT_EQ(strip_llm_wrapper_tags(c.in), c.want) << c.in;
}

TEST(RewriteModes, SourceCoverageNeedsEnoughWords) {
  EXPECT_EQ(coverage_words("Don't re-use <span class=\"highlight\">bold</span> -abc four"),
            (std::vector<std::string>{"don't", "re-use", "bold", "four"}));
  std::string source;
  for (int i = 0; i < 39; ++i)
    source += "word" + std::string(1, static_cast<char>('a' + i % 26)) +
              std::string(1, static_cast<char>('a' + i / 26)) + " ";
  std::string output;
  for (int i = 0; i < 30; ++i) output += "wordaa ";
  EXPECT_FALSE(cleanup_source_coverage(source, output));  // 39 distinct source words
  source += "extraword";
  auto fourteen = std::string();
  for (int i = 0; i < 14; ++i) fourteen += "wordaa ";
  EXPECT_FALSE(cleanup_source_coverage(source, fourteen));
  auto full = cleanup_source_coverage(source, output + "zzzzzz");
  ASSERT_TRUE(full);
  EXPECT_FLOAT_EQ(*full, 30.0f / 31.0f);
}

TEST(RewriteModes, FixedResultsAndPromptLookup) {
  auto cancelled = cancelled_llm_post_process_result("<<TASK: x>>\n\nkeep");
  EXPECT_EQ(cancelled.final_text, "keep");
  EXPECT_FALSE(cancelled.failure_code);
  auto resized = local_context_resize_failure_result("text", "m");
  EXPECT_EQ(resized.failure_code, "local_context_resize_failed");
  EXPECT_TRUE(resized.local_failure_fallback);
  EXPECT_EQ(resized.model_id, "m");
  std::vector<tivro::llm::PromptMessageSnapshot> msgs{
      {"system", "s"}, {"user", "first"}, {"assistant", "a"}, {"user", "second"}};
  EXPECT_EQ(latest_user_prompt_message(msgs), "second");
  EXPECT_EQ(finalize_local_rewrite_output("clean", "a\r\nb\x01", false, true), "a\nb");
}

}  // namespace
}  // namespace tivro::commands::llm
