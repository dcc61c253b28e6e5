#include "core/shaping/rich_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/shaping/emphasis_rendering.h"
#include "core/shaping/semantic_text.h"
#include "core/utf8.h"

namespace tivro::core::shaping {
namespace {

// A small RTF reader for the subset the writer emits: checks that groups balance, that the output is
// 7-bit, and returns the text with the emphasis state of each character.
struct RtfRead {
  bool well_formed = true;
  std::string text;
  std::string bold_mask;  // 'b' for bold characters, '.' otherwise, one per UTF-8 byte of text
};

RtfRead read_rtf(const std::string& rtf) {
  RtfRead r;
  int depth = 0;
  std::vector<bool> bold_stack{false};
  std::u16string pending;
  auto flush = [&] {
    for (std::size_t k = 0; k < pending.size(); ++k) {
      char32_t cp = pending[k];
      if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < pending.size()) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (pending[++k] - 0xDC00);
      }
      std::string enc;
      append_utf8(enc, cp);
      r.text += enc;
      r.bold_mask += std::string(enc.size(), bold_stack.back() ? 'b' : '.');
    }
    pending.clear();
  };
  auto put = [&](char c) {
    flush();
    r.text.push_back(c);
    r.bold_mask.push_back(bold_stack.back() ? 'b' : '.');
  };
  if (!rtf.starts_with("{\\rtf1")) r.well_formed = false;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    const char c = rtf[i];
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\n' || c == '\r') r.well_formed = false;
    if (c == '{') {
      flush();
      ++depth;
      bold_stack.push_back(bold_stack.back());
    } else if (c == '}') {
      flush();
      if (--depth < 0) r.well_formed = false;
      if (bold_stack.size() > 1) bold_stack.pop_back();
    } else if (c == '\\') {
      const char n = rtf[i + 1];
      if (n == '\\' || n == '{' || n == '}') {
        put(n);
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      std::string word;
      while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j]))) word.push_back(rtf[j++]);
      std::string num;
      if (j < rtf.size() && (rtf[j] == '-' || std::isdigit(static_cast<unsigned char>(rtf[j])))) {
        num.push_back(rtf[j++]);
        while (j < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[j]))) num.push_back(rtf[j++]);
      }
      if (j < rtf.size() && rtf[j] == ' ') ++j;
      if (word == "u") {
        pending.push_back(static_cast<char16_t>(static_cast<int16_t>(std::stoi(num))));
        if (j < rtf.size() && rtf[j] == '?') ++j;  // the \uc1 fallback character
      } else {
        flush();
        if (word == "b") bold_stack.back() = true;
        if (word == "line") put('\n');
        if (word == "tab") put('\t');
        if (word == "fonttbl") {
          // skip the font table group
          int d = 1;
          while (j < rtf.size() && d > 0) {
            if (rtf[j] == '{') ++d;
            if (rtf[j] == '}') --d;
            ++j;
          }
          --depth;
          bold_stack.pop_back();
        }
      }
      i = j - 1;
    } else {
      put(c);
    }
  }
  flush();
  if (depth != 0) r.well_formed = false;
  return r;
}

// Reads the HTML the writer emits back into text, failing on anything unescaped.
std::optional<std::string> read_html(const std::string& html) {
  std::string body = html;
  const std::string meta = "<meta charset=\"utf-8\">";
  if (!body.starts_with(meta)) return std::nullopt;
  body.erase(0, meta.size());
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '<') {
      const auto gt = body.find('>', i);
      const auto tag = body.substr(i, gt - i + 1);
      if (tag == "<br>")
        out.push_back('\n');
      else if (tag != "<strong>" && tag != "</strong>" && tag != "<em>" && tag != "</em>")
        return std::nullopt;
      i = gt;
    } else if (body[i] == '>' || body[i] == '"' || body[i] == '\'') {
      return std::nullopt;
    } else {
      out.push_back(body[i]);
    }
  }
  return decode_html_entities(out);
}

TEST(RichText, HtmlAndRtfRoundTripAnyText) {
  const std::string cases[] = {
      "plain words",
      "She said \"hi\" and 'bye'",
      "<script>alert('x')</script> & a > b < c",
      "path C:\\Users\\me\\{draft}.txt and \\par injection {\\b x}",
      "Gr\xC3\xBC\xC3\x9F"
      "e, caf\xC3\xA9, \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
      "emoji \xF0\x9F\x98\x80 and flag \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA done",
      "two\nlines\tand a tab",
      "&amp; already escaped &lt;",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const std::vector<RichSegment> segs{{"Lead ", false, false}, {text, true, false}, {" tail", false, true}};
    const auto html = segments_to_html(segs);
    ASSERT_TRUE(html);
    EXPECT_EQ(read_html(*html), "Lead " + text + " tail");

    const auto rtf = segments_to_rtf(segs);
    ASSERT_TRUE(rtf);
    const auto read = read_rtf(*rtf);
    EXPECT_TRUE(read.well_formed) << *rtf;
    EXPECT_EQ(read.text, "Lead " + text + " tail");
    EXPECT_EQ(read.bold_mask, std::string(5, '.') + std::string(text.size(), 'b') + std::string(5, '.'));
  }
}

TEST(RichText, MalformedUtf8AndControlsNeverBreakTheForms) {
  const std::string bad = std::string("ok \xFF\xC3 end\x01\x1B[31m");
  const std::vector<RichSegment> segs{{bad, false, true}};
  const auto rtf = segments_to_rtf(segs);
  ASSERT_TRUE(rtf);
  const auto read = read_rtf(*rtf);
  EXPECT_TRUE(read.well_formed);
  EXPECT_EQ(read.text, "ok \xEF\xBF\xBD\xEF\xBF\xBD end[31m");
  EXPECT_EQ(read_html(*segments_to_html(segs)), "ok \xEF\xBF\xBD\xEF\xBF\xBD end[31m");
}

// Any text a model or a user produces, rendered every way, gives HTML that reads back to the plain
// text and RTF that is well-formed and reads back to it too.
TEST(RichText, RandomTextAlwaysRendersSafely) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "\n",
                                           "\t",
                                           "*",
                                           "**",
                                           "<",
                                           ">",
                                           "&",
                                           "\"",
                                           "'",
                                           "\\",
                                           "{",
                                           "}",
                                           "<p>",
                                           "</p>",
                                           "<b>",
                                           "</b>",
                                           "<li>",
                                           "<ul>",
                                           "&amp;",
                                           "&#x1F600;",
                                           "\xC3\xA9",
                                           "\xF0\x9F\x98\x80",
                                           "\xE6\x97\xA5",
                                           "\xFF",
                                           "\xC3",
                                           "\x01",
                                           "\r\n",
                                           "\\par ",
                                           "\\u-1?",
                                           "word"};
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const auto len = 1 + next() % 24;
    for (uint32_t i = 0; i < len; ++i) text += pieces[next() % pieces.size()];
    SCOPED_TRACE(text);
    for (const auto& r : {render_markdown_emphasis(text, "rich_text_html"),
                          render_local_semantic_output(text, "rich_text_html")}) {
      if (r.segments.empty()) continue;
      ASSERT_TRUE(r.html && r.rtf);
      const auto html = read_html(*r.html);
      ASSERT_TRUE(html) << *r.html;
      EXPECT_EQ(*html, r.plain);
      const auto rtf = read_rtf(*r.rtf);
      EXPECT_TRUE(rtf.well_formed) << *r.rtf;
      EXPECT_EQ(rtf.text, r.plain);
    }
  }
}

TEST(RichText, NoSegmentsMeansNoRichForms) {
  EXPECT_FALSE(segments_to_html({}));
  EXPECT_FALSE(segments_to_rtf({}));
}

}  // namespace
}  // namespace tivro::core::shaping
