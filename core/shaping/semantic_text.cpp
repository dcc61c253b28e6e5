#include "core/shaping/semantic_text.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/utf8.h"

namespace tivro::core::shaping {

namespace {

std::string_view trim_view(std::string_view s) {
  return ascii_trim(s, " \t\r\n");
}

// Removes one surrounding code fence ("```html ... ```").
std::string_view strip_code_fence(std::string_view text) {
  auto t = trim_view(text);
  if (!t.starts_with("```") || t.size() < 6 || !t.ends_with("```")) return text;
  auto body = t.substr(3, t.size() - 6);
  const auto nl = body.find('\n');
  if (nl == std::string_view::npos) return body;
  return body.substr(nl + 1);
}

std::optional<std::string> html_field_of_json(std::string_view text) {
  auto t = trim_view(text);
  if (!t.starts_with('{')) return std::nullopt;
  try {
    auto j = nlohmann::json::parse(t);
    for (const char* key : {"html", "semantic_html", "text"}) {
      if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

struct Builder {
  SemanticDocument doc;
  bool structured = false;
  int bold = 0;
  int italic = 0;
  bool in_block = false;
  std::vector<int> list_counters;  // -1 for a bullet list, else the next number
  SemanticBlock::Kind pending_kind = SemanticBlock::Kind::Paragraph;
  int pending_number = 0;

  void close_block() {
    if (in_block && !doc.blocks.empty()) {
      auto& runs = doc.blocks.back().runs;
      // Trim white space at both ends of the block.
      while (!runs.empty()) {
        auto& t = runs.front().text;
        t.erase(0, std::min(t.find_first_not_of(" \t\n"), t.size()));
        if (!t.empty()) break;
        runs.erase(runs.begin());
      }
      while (!runs.empty()) {
        auto& t = runs.back().text;
        const auto e = t.find_last_not_of(" \t\n");
        t.erase(e == std::string::npos ? 0 : e + 1);
        if (!t.empty()) break;
        runs.pop_back();
      }
      if (runs.empty()) doc.blocks.pop_back();
    }
    in_block = false;
    pending_kind = SemanticBlock::Kind::Paragraph;
  }

  void open_block(SemanticBlock::Kind kind, int number) {
    close_block();
    doc.blocks.push_back(SemanticBlock{kind, number, {}});
    in_block = true;
  }

  void add_text(std::string text) {
    if (text.empty()) return;
    if (!in_block) {
      if (trim_view(text).empty()) return;
      open_block(pending_kind, pending_number);
    }
    auto& runs = doc.blocks.back().runs;
    const bool b = bold > 0, i = italic > 0;
    if (!runs.empty() && runs.back().bold == b && runs.back().italic == i) {
      runs.back().text += text;
    } else {
      runs.push_back(RichSegment{std::move(text), b, i});
    }
  }

  void tag(std::string_view name, bool closing) {
    if (name == "p" || name == "div" || name == "blockquote") {
      structured = true;
      close_block();
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      structured = true;
      if (closing) {
        close_block();
      } else {
        open_block(SemanticBlock::Kind::Heading, 0);
      }
    } else if (name == "ul" || name == "ol") {
      structured = true;
      close_block();
      if (!closing) {
        list_counters.push_back(name == "ul" ? -1 : 1);
      } else if (!list_counters.empty()) {
        list_counters.pop_back();
      }
    } else if (name == "li") {
      structured = true;
      if (closing) {
        close_block();
        return;
      }
      if (list_counters.empty() || list_counters.back() < 0) {
        open_block(SemanticBlock::Kind::BulletItem, 0);
      } else {
        open_block(SemanticBlock::Kind::NumberedItem, list_counters.back()++);
      }
    } else if (name == "br") {
      structured = true;
      add_text("\n");
    } else if (name == "strong" || name == "b") {
      structured = true;
      bold = std::max(0, bold + (closing ? -1 : 1));
    } else if (name == "em" || name == "i") {
      structured = true;
      italic = std::max(0, italic + (closing ? -1 : 1));
    }
  }
};

// Collapses runs of white space the way HTML does (line breaks from <br> are kept).
std::string collapse_space(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = true;
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  if (space) out.push_back(' ');
  return out;
}

bool looks_like_markup(std::string_view text) {
  static constexpr std::string_view kTags[] = {"<p",  "<div", "<br", "<strong", "<b>",        "<em",
                                               "<i>", "<ul",  "<ol", "<li",     "<h1",        "<h2",
                                               "<h3", "<h4",  "<h5", "<h6",     "<blockquote"};
  const auto l = ascii_lower(text);
  return std::ranges::any_of(kTags, [&](std::string_view t) { return l.find(t) != std::string::npos; });
}

SemanticDocument::Parsed parse_html(std::string_view html) {
  Builder b;
  std::size_t i = 0;
  while (i < html.size()) {
    const auto lt = html.find('<', i);
    const auto text_end = lt == std::string_view::npos ? html.size() : lt;
    if (text_end > i) b.add_text(decode_html_entities(collapse_space(html.substr(i, text_end - i))));
    if (lt == std::string_view::npos) break;
    const auto gt = html.find('>', lt);
    if (gt == std::string_view::npos) {
      // A lone "<" is text.
      b.add_text(decode_html_entities(html.substr(lt)));
      break;
    }
    auto inner = html.substr(lt + 1, gt - lt - 1);
    const bool closing = inner.starts_with('/');
    if (closing) inner.remove_prefix(1);
    std::size_t n = 0;
    while (n < inner.size() && std::isalnum(static_cast<unsigned char>(inner[n]))) ++n;
    if (n == 0) {
      // Not a tag ("a < b > c"): keep it as text.
      b.add_text(decode_html_entities(html.substr(lt, gt - lt + 1)));
    } else {
      b.tag(ascii_lower(inner.substr(0, n)), closing);
    }
    i = gt + 1;
  }
  b.close_block();
  return {std::move(b.doc), b.structured};
}

SemanticDocument::Parsed parse_plain(std::string_view text) {
  SemanticDocument doc;
  std::size_t i = 0;
  while (i <= text.size()) {
    auto end = text.find("\n\n", i);
    if (end == std::string_view::npos) end = text.size();
    auto para = trim_view(text.substr(i, end - i));
    if (!para.empty())
      doc.blocks.push_back({SemanticBlock::Kind::Paragraph, 0, {RichSegment{std::string(para)}}});
    i = end + 2;
  }
  return {std::move(doc), false};
}

void append_separator(std::string& out, const SemanticBlock* prev, const SemanticBlock& cur) {
  if (!prev) return;
  const bool prev_item =
      prev->kind == SemanticBlock::Kind::BulletItem || prev->kind == SemanticBlock::Kind::NumberedItem;
  const bool cur_item =
      cur.kind == SemanticBlock::Kind::BulletItem || cur.kind == SemanticBlock::Kind::NumberedItem;
  out += (prev_item && cur_item) ? "\n" : "\n\n";
}

std::string item_prefix(const SemanticBlock& b) {
  if (b.kind == SemanticBlock::Kind::BulletItem) return "- ";
  if (b.kind == SemanticBlock::Kind::NumberedItem) return std::to_string(b.number) + ". ";
  return {};
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    const auto semi = text.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back(text[i++]);
      continue;
    }
    const auto name = text.substr(i + 1, semi - i - 1);
    std::optional<char32_t> cp;
    if (name == "lt")
      cp = U'<';
    else if (name == "gt")
      cp = U'>';
    else if (name == "amp")
      cp = U'&';
    else if (name == "quot")
      cp = U'"';
    else if (name == "apos")
      cp = U'\'';
    else if (name == "nbsp")
      cp = 0xA0;
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const auto digits = name.substr(hex ? 2 : 1);
      char32_t v = 0;
      bool ok = !digits.empty() && digits.size() <= 7;
      for (char c : digits) {
        const int d = hex ? hex_digit_value(c) : c >= '0' && c <= '9' ? c - '0' : -1;
        if (d < 0) {
          ok = false;
          break;
        }
        v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
      }
      if (ok && v > 0) cp = v;
    }
    if (!cp) {
      out.push_back(text[i++]);
      continue;
    }
    append_utf8(out, *cp);
    i = semi + 1;
  }
  return out;
}

SemanticDocument::Parsed SemanticDocument::parse_cleanup_output(std::string_view text) {
  std::string body(strip_code_fence(text));
  if (auto from_json = html_field_of_json(body)) body = std::move(*from_json);
  if (looks_like_markup(body)) {
    auto parsed = parse_html(body);
    if (parsed.structured) return parsed;
  }
  return parse_plain(body);
}

std::string SemanticDocument::plain_text() const {
  return segments_plain_text(segments());
}

std::vector<RichSegment> SemanticDocument::segments() const {
  std::vector<RichSegment> out;
  const SemanticBlock* prev = nullptr;
  for (const auto& b : blocks) {
    std::string sep;
    append_separator(sep, prev, b);
    sep += item_prefix(b);
    if (!sep.empty()) out.push_back(RichSegment{std::move(sep)});
    for (auto run : b.runs) {
      if (b.kind == SemanticBlock::Kind::Heading) run.bold = true;
      out.push_back(std::move(run));
    }
    prev = &b;
  }
  return out;
}

std::string SemanticDocument::markup(std::string_view marker) const {
  std::string out;
  for (const auto& s : segments()) {
    if (!(s.bold || s.italic) || trim_view(s.text).empty()) {
      out += s.text;
      continue;
    }
    // Markers hug the words: white space at the edges stays outside them.
    const auto b = s.text.find_first_not_of(" \t\n");
    const auto e = s.text.find_last_not_of(" \t\n");
    out += s.text.substr(0, b);
    out += marker;
    out += s.text.substr(b, e - b + 1);
    out += marker;
    out += s.text.substr(e + 1);
  }
  return out;
}

}  // namespace tivro::core::shaping
