#include "app/pasteboard/rich_payload.h"

#include <gtest/gtest.h>

namespace tivro::pasteboard {
namespace {

RichClipboardPayload segs(std::vector<RichTextSegment> s) {
  return RichClipboardPayload{std::move(s), {}, {}};
}

TEST(RichPayload, PlainOnlyRendersNothing) {
  auto p = segs({{"a", false}, {"b", false}});
  EXPECT_EQ(plain_text(p), "ab");
  EXPECT_FALSE(to_html(p));
  EXPECT_FALSE(to_rtf(p));
}

TEST(RichPayload, HtmlRendering) {
  EXPECT_EQ(to_html(segs({{"a<b", true}})), "<html><body><strong>a&lt;b</strong></body></html>");
  EXPECT_EQ(to_html(segs({{"", true}})), "<html><body><strong></strong></body></html>");
  EXPECT_EQ(to_html(segs({{"x\"&'>\r\ny", true}})),
            "<html><body><strong>x&quot;&amp;&#39;&gt;<br>y</strong></body></html>");
  auto p = segs({{"a", true}});
  p.html = "   ";
  EXPECT_EQ(to_html(p), "<html><body><strong>a</strong></body></html>");
  p.html = "  <b>a</b>  ";
  EXPECT_EQ(to_html(p), "<b>a</b>");
}

TEST(RichPayload, SuppliedHtmlIsReducedToAllowList) {
  auto p = segs({{"a", false}});
  p.html =
      R"html(<p onclick="x()">Hi <b style="c">there</b><script>alert(1)</script><img src="http://x/y.png">)html"
      R"html(<a href="http://evil">link</a><!-- c --><STYLE>p{}</STYLE><br/></p>)html";
  EXPECT_EQ(to_html(p), "<p>Hi <b>there</b>link<br></p>");
}

TEST(RichPayload, RtfRenderingAndEscapes) {
  EXPECT_EQ(to_rtf(segs({{"x", false}, {"y{", true}})), "{\\rtf1\\ansi\\deff0 x{\\b y\\{}}");
  std::string out;
  rtf_escape("é\t\\}\n\r\xF0\x9F\x98\x80\xEF\xBF\xBD", out);
  EXPECT_EQ(out, "\\u233?\\tab \\\\\\}\\par\n\\u-10179?\\u-8704?\\u-3?");
}

TEST(RichPayload, SuppliedRtfKeptOnlyWhenItIsOurOwnRendering) {
  auto p = segs({{"x", false}, {"y", true}});
  p.rtf = R"({\rtf1\ansi{\object\objemb{\*\objdata 0102}}})";
  EXPECT_EQ(to_rtf(p), "{\\rtf1\\ansi\\deff0 x{\\b y}}");
  p.rtf = " {\\rtf1\\ansi\\deff0 x{\\b y}} ";
  EXPECT_EQ(to_rtf(p), "{\\rtf1\\ansi\\deff0 x{\\b y}}");
  auto plain = segs({{"x", false}});
  plain.rtf = R"({\rtf1 {\field{\*\fldinst HYPERLINK "http://evil"}}})";
  EXPECT_FALSE(to_rtf(plain));
}

TEST(RichPayload, NewlineHandling) {
  auto removed = with_newline_handling(segs({{"a\n", false}, {"\nb", true}}), NewlineHandling::Remove);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->segments, (std::vector<RichTextSegment>{{"a ", false}, {"b", true}}));
  EXPECT_EQ(process_newlines("a\r\n\r\nb", NewlineHandling::Remove), "a b");
  EXPECT_EQ(process_newlines("a \nb", NewlineHandling::Remove), "a  b");
  EXPECT_EQ(process_newlines("a\n\nb\n", NewlineHandling::Smart), "a\n\nb");

  auto with_renderings = segs({{"hi", true}, {"\n\n", false}});
  with_renderings.html = "<b>hi</b>";
  with_renderings.rtf = "{\\rtf1}";
  auto smart = with_newline_handling(with_renderings, NewlineHandling::Smart);
  ASSERT_TRUE(smart);
  EXPECT_EQ(smart->segments, (std::vector<RichTextSegment>{{"hi", true}, {"", false}}));
  EXPECT_FALSE(smart->html);
  EXPECT_FALSE(smart->rtf);

  auto preserved = with_newline_handling(with_renderings, NewlineHandling::Preserve);
  EXPECT_EQ(preserved->html, "<b>hi</b>");
  auto no_breaks = segs({{"x", true}});
  no_breaks.html = "<b>x</b>";
  EXPECT_EQ(with_newline_handling(no_breaks, NewlineHandling::Remove)->html, "<b>x</b>");

  EXPECT_FALSE(with_newline_handling(segs({{"", false}}), NewlineHandling::Preserve));
  EXPECT_FALSE(with_newline_handling(segs({{"\n", false}, {"\r\n", true}}), NewlineHandling::Smart));
  // Smart walks back over emptied segments only as far as line breaks go.
  auto partial =
      with_newline_handling(segs({{"a\n", false}, {"", true}, {"\n", false}}), NewlineHandling::Smart);
  EXPECT_EQ(plain_text(*partial), "a");
}

TEST(RichPayload, Json) {
  auto p = rich_payload_from_json(
      core::Json::parse(R"({"segments":[{"text":"a"},{"text":"b","bold":true}],"x":1})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->segments, (std::vector<RichTextSegment>{{"a", false}, {"b", true}}));
  EXPECT_FALSE(p->html);
  EXPECT_EQ(core::to_json_text(to_json(*p)),
            R"({"segments":[{"text":"a","bold":false},{"text":"b","bold":true}],"html":null,"rtf":null})");
  EXPECT_FALSE(rich_payload_from_json(core::Json::parse(R"({"html":"x"})")));
  EXPECT_FALSE(core::parse_json(R"({"segments":[],"segments":[]})"));
}

TEST(TagPatterns, TagsStandAloneOnly) {
  auto texts = [](const std::vector<TagMatch>& m) {
    std::vector<std::string> out;
    for (const auto& t : m) out.push_back(t.text);
    return out;
  };
  EXPECT_EQ(texts(find_tags("see @main.cpp and @util.h now", TagPattern::File)),
            (std::vector<std::string>{"@main.cpp"}));  // ".h" is one character: not a file tag
  EXPECT_TRUE(find_tags("mail ann@example.com today", TagPattern::File).empty());
  EXPECT_EQ(texts(find_tags("@ann ping #general about issue #42 and bob@x.io", TagPattern::Slack)),
            (std::vector<std::string>{"@ann", "#general"}));
  auto m = find_tags("héllo @zoë", TagPattern::Slack);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].start, 7u);
}

}  // namespace
}  // namespace tivro::pasteboard
