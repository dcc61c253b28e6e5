#include "core/shaping/emphasis_rendering.h"

#include <gtest/gtest.h>

#include "core/shaping/semantic_text.h"

namespace tivro::core::shaping {
namespace {

TEST(MarkdownEmphasis, ParsesOnlyMarkersThatHugWords) {
  struct Case {
    std::string text;
    std::string plain;
    bool emphasis;
  };
  const Case cases[] = {
      {"a **bold** word", "a bold word", true},
      {"an *italic* word", "an italic word", true},
      {"**a *b* c**", "a b c", true},
      {"2*3*4 is math", "2*3*4 is math", false},
      {"a * b * c", "a * b * c", false},
      {"**unclosed bold", "**unclosed bold", false},
      {"stars **\n** over lines", "stars **\n** over lines", false},
      {"f**oo**", "f**oo**", false},
      {"\xC3\xA9**x**", "\xC3\xA9**x**", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_renderable_emphasis_markers(c.text), c.emphasis);
    EXPECT_EQ(render_markdown_emphasis(c.text, "rich_text_html").plain, c.plain);
  }
}

TEST(MarkdownEmphasis, RendersEachMode) {
  const std::string text = "Send it **today**, please";
  const auto rich = render_markdown_emphasis(text, "rich_text_html");
  EXPECT_EQ(rich.plain, "Send it today, please");
  ASSERT_TRUE(rich.html);
  EXPECT_NE(rich.html->find("<strong>today</strong>"), std::string::npos);
  ASSERT_TRUE(rich.rtf);
  EXPECT_NE(rich.rtf->find("{\\b today}"), std::string::npos);
  EXPECT_EQ(rich.segments.size(), 3u);

  const auto single = render_markdown_emphasis(text, "markdown_asterisk");
  EXPECT_EQ(single.markup, "Send it *today*, please");
  EXPECT_FALSE(single.html);
  EXPECT_EQ(render_markdown_emphasis(text, "markdown_double_asterisk").markup, "Send it **today**, please");

  const auto none = render_markdown_emphasis(text, "none");
  EXPECT_EQ(none, (DeliveryRendering{"Send it today, please", {}, {}, {}, {}}));
  EXPECT_EQ(render_markdown_emphasis(text, std::nullopt).plain, "Send it today, please");
}

TEST(PlainText, NormalisesControlCharacters) {
  EXPECT_EQ(normalized_plain_text("a\r\nb\rc\xE2\x80\xA8"
                                  "d\x07\xEF\xBB\xBF"
                                  "e\tf")
                .plain,
            "a\nb\nc\nde\tf");
  EXPECT_EQ(normalized_plain_text("bad \xFF byte").plain, "bad \xEF\xBF\xBD byte");
}

TEST(SemanticOutput, ParsesHtmlFencesAndJson) {
  const std::string html =
      "<p>Hello <strong>team</strong> &amp; friends</p><ul><li>one</li><li>two</li></ul>";
  std::vector<std::string> sources;
  sources.push_back(html);
  sources.push_back("```html\n" + html + "\n```");
  sources.push_back(R"({"html":")" + html + R"("})");
  for (const auto& source : sources) {
    SCOPED_TRACE(source);
    const auto parsed = SemanticDocument::parse_cleanup_output(source);
    EXPECT_TRUE(parsed.structured);
    EXPECT_EQ(local_semantic_plain_text(source), "Hello team & friends\n\n- one\n- two");
  }
  EXPECT_FALSE(SemanticDocument::parse_cleanup_output("just words, a < b").structured);
  EXPECT_EQ(local_semantic_plain_text("just words, a < b"), "just words, a < b");
}

TEST(SemanticOutput, RendersForEachModeAndDropsUnknownTags) {
  const std::string source =
      "<p>Call <b>Anna</b> <script>x()</script>now</p><ol><li>first</li><li><em>second</em></li></ol>";
  const auto rich = render_local_semantic_output(source, "rich_text_html");
  EXPECT_EQ(rich.plain, "Call Anna x()now\n\n1. first\n2. second");
  ASSERT_TRUE(rich.html && rich.rtf);
  EXPECT_EQ(rich.html->find("<script"), std::string::npos);
  EXPECT_NE(rich.html->find("<strong>Anna</strong>"), std::string::npos);
  EXPECT_NE(rich.html->find("<em>second</em>"), std::string::npos);
  EXPECT_EQ(render_local_semantic_output(source, "markdown_double_asterisk").markup,
            "Call **Anna** x()now\n\n1. first\n2. **second**");
  const auto plain = render_local_semantic_output(source, "none");
  EXPECT_FALSE(plain.html || plain.rtf || plain.markup);
  EXPECT_EQ(plain.plain, rich.plain);
}

TEST(AssistantOutput, UnescapesEntitiesAndTellsSemantic) {
  const auto plain = render_assistant_output("Use a &lt;div&gt; &amp; &quot;quotes&quot;&nbsp;here");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->semantic);
  EXPECT_EQ(plain->plain, "Use a <div> & \"quotes\"\xC2\xA0here");

  const auto sem = render_assistant_output("<p>Reply with <strong>yes</strong></p>");
  ASSERT_TRUE(sem);
  EXPECT_TRUE(sem->semantic);
  EXPECT_EQ(sem->plain, "Reply with yes");
  EXPECT_TRUE(sem->rich.html);

  EXPECT_FALSE(render_assistant_output("  \n "));
}

}  // namespace
}  // namespace tivro::core::shaping
