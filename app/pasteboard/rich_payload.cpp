#include "app/pasteboard/rich_payload.h"

#include <algorithm>
#include <memory>

#include "app/pasteboard/session_context.h"
#include "core/ascii.h"
#include "core/expected.h"
#include "core/json.h"
#include "core/regex.h"
#include "core/utf8.h"

namespace tivro::pasteboard {
namespace {

bool any_bold(const RichClipboardPayload& p) {
  return std::any_of(p.segments.begin(), p.segments.end(), [](const auto& s) { return s.bold; });
}

}  // namespace

core::Json to_json(const RichClipboardPayload& p) {
  core::Json segments = core::Json::array();
  for (const auto& s : p.segments) segments.push_back(core::Json{{"text", s.text}, {"bold", s.bold}});
  core::Json j = core::Json::object();
  j["segments"] = std::move(segments);
  j["html"] = core::json_or_null(p.html);
  j["rtf"] = core::json_or_null(p.rtf);
  return j;
}

std::expected<RichClipboardPayload, core::JsonError> rich_payload_from_json(const core::Json& json) {
  RichClipboardPayload p;
  auto segments = TIVRO_TRY(core::json_field<core::Json>(json, "segments"));
  if (!segments.is_array())
    return std::unexpected(
        core::JsonError{core::JsonErrorKind::Invalid, "field 'segments': expected an array"});
  for (const auto& s : segments) {
    RichTextSegment seg;
    seg.text = TIVRO_TRY(core::json_field<std::string>(s, "text"));
    seg.bold = TIVRO_TRY(core::json_field_or<bool>(s, "bold", false));
    p.segments.push_back(std::move(seg));
  }
  auto html = TIVRO_TRY(core::json_field_or<std::string>(json, "html", ""));
  if (json.contains("html") && !json["html"].is_null()) p.html = html;
  auto rtf = TIVRO_TRY(core::json_field_or<std::string>(json, "rtf", ""));
  if (json.contains("rtf") && !json["rtf"].is_null()) p.rtf = rtf;
  return p;
}

std::string plain_text(const RichClipboardPayload& p) {
  std::string out;
  for (const auto& s : p.segments) out += s.text;
  return out;
}

std::string collapse_newlines(std::string_view text, bool& carry) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      if (!carry) {
        out.push_back(' ');
        carry = true;
      }
    } else if (c == '\r') {
      continue;
    } else {
      out.push_back(c);
      carry = false;
    }
  }
  return out;
}

std::string process_newlines(std::string_view text, NewlineHandling handling) {
  switch (handling) {
    case NewlineHandling::Preserve:
      return std::string(text);
    case NewlineHandling::Remove: {
      bool carry = false;
      return collapse_newlines(text, carry);
    }
    case NewlineHandling::Smart: {
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      return std::string(text);
    }
  }
  return std::string(text);
}

std::optional<RichClipboardPayload> with_newline_handling(const RichClipboardPayload& payload,
                                                          NewlineHandling handling) {
  std::string before = plain_text(payload);
  RichClipboardPayload out;
  out.segments = payload.segments;
  if (handling == NewlineHandling::Remove) {
    bool carry = false;
    for (auto& s : out.segments) s.text = collapse_newlines(s.text, carry);
  } else if (handling == NewlineHandling::Smart) {
    std::size_t to_remove = 0;
    for (auto it = out.segments.rbegin(); it != out.segments.rend(); ++it) {
      std::size_t n = 0;
      while (n < it->text.size() &&
             (it->text[it->text.size() - 1 - n] == '\n' || it->text[it->text.size() - 1 - n] == '\r'))
        ++n;
      to_remove += n;
      if (n < it->text.size()) break;
    }
    for (auto it = out.segments.rbegin(); it != out.segments.rend() && to_remove > 0; ++it) {
      if (it->text.empty()) continue;
      std::size_t removed = 0;
      while (removed < to_remove && !it->text.empty() &&
             (it->text.back() == '\n' || it->text.back() == '\r')) {
        it->text.pop_back();
        ++removed;
      }
      to_remove -= removed;
      if (removed == 0) break;
    }
  }
  if (std::all_of(out.segments.begin(), out.segments.end(), [](const auto& s) { return s.text.empty(); }))
    return std::nullopt;
  if (plain_text(out) == before) {
    out.html = payload.html;
    out.rtf = payload.rtf;
  }
  return out;
}

std::optional<std::string> to_html(const RichClipboardPayload& p) {
  if (p.html) {
    auto t = core::ascii_trim(*p.html);
    if (!t.empty()) return sanitize_html(t);
  }
  if (p.segments.empty() || !any_bold(p)) return std::nullopt;
  std::string body;
  for (const auto& s : p.segments) {
    if (s.bold) body += "<strong>";
    for (char c : s.text) {
      switch (c) {
        case '\n':
          body += "<br>";
          break;
        case '\r':
          break;
        case '"':
          body += "&quot;";
          break;
        case '&':
          body += "&amp;";
          break;
        case '\'':
          body += "&#39;";
          break;
        case '<':
          body += "&lt;";
          break;
        case '>':
          body += "&gt;";
          break;
        default:
          body.push_back(c);
      }
    }
    if (s.bold) body += "</strong>";
  }
  return "<html><body>" + body + "</body></html>";
}

void rtf_escape(std::string_view text, std::string& out) {
  for (const auto& ch : core::decode_utf8_chars(text)) {
    char32_t c = ch.cp;
    if (c == '\t') {
      out += "\\tab ";
    } else if (c == '\n') {
      out += "\\par\n";
    } else if (c == '\r') {
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '{') {
      out += "\\{";
    } else if (c == '}') {
      out += "\\}";
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      auto unit = [&](std::uint16_t u) { out += "\\u" + std::to_string(static_cast<std::int16_t>(u)) + "?"; };
      if (c >= 0x10000) {
        char32_t v = c - 0x10000;
        unit(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
        unit(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
      } else {
        unit(static_cast<std::uint16_t>(c));
      }
    }
  }
}

std::optional<std::string> render_rtf_from_segments(const RichClipboardPayload& p) {
  if (p.segments.empty() || !any_bold(p)) return std::nullopt;
  std::string out = "{\\rtf1\\ansi\\deff0 ";
  for (const auto& s : p.segments) {
    if (s.bold) {
      out += "{\\b ";
      rtf_escape(s.text, out);
      out += "}";
    } else {
      rtf_escape(s.text, out);
    }
  }
  out += "}";
  return out;
}

std::optional<std::string> to_rtf(const RichClipboardPayload& p) {
  if (p.rtf) {
    auto t = core::ascii_trim(*p.rtf);
    // A supplied RTF is trusted only when it is exactly what this program renders for the segments.
    auto own = render_rtf_from_segments(p);
    if (!t.empty() && own && t == *own) return std::string(t);
  }
  return render_rtf_from_segments(p);
}

std::string sanitize_html(std::string_view html) {
  static constexpr std::string_view kAllowed[] = {"strong", "b", "em", "i", "br", "p"};
  static constexpr std::string_view kDropWithContent[] = {
      "script", "style", "iframe", "object", "embed", "template", "noscript", "svg", "math", "head", "title"};
  std::string out;
  std::size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c != '<') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (html.substr(i, 4) == "<!--") {
      auto end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    auto close = html.find('>', i + 1);
    if (close == std::string_view::npos) {
      out += "&lt;";
      ++i;
      continue;
    }
    std::string_view tag = html.substr(i + 1, close - i - 1);
    bool closing = !tag.empty() && tag.front() == '/';
    if (closing) tag.remove_prefix(1);
    std::size_t name_end = 0;
    while (name_end < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[name_end])))) ++name_end;
    std::string name = core::ascii_lower(tag.substr(0, name_end));
    i = close + 1;
    if (!closing && std::find(std::begin(kDropWithContent), std::end(kDropWithContent), name) !=
                        std::end(kDropWithContent)) {
      std::string lowered_rest = core::ascii_lower(html.substr(i));
      auto end = lowered_rest.find("</" + name);
      if (end == std::string::npos) {
        i = html.size();
      } else {
        auto gt = html.find('>', i + end);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
      }
      continue;
    }
    if (std::find(std::begin(kAllowed), std::end(kAllowed), name) != std::end(kAllowed)) {
      if (name == "br")
        out += "<br>";
      else
        out += (closing ? "</" : "<") + name + ">";
    }
  }
  return out;
}

namespace {

// How far one search for a tag may backtrack before it gives up (a tag is a short run of text).
constexpr core::MatchLimit kTagMatchLimit{100'000};

// Compiled once; a pattern that fails to compile finds nothing.
const core::Regex* tag_pattern(TagPattern which) {
  static const auto kSlack =
      core::Regex::compile(R"((?<!\S)(?:@[^\s@#]+|#(?=[^\s@#]*[^\s@#0-9])[^\s@#]+))", kTagMatchLimit);
  static const auto kFile = core::Regex::compile(R"((?<!\S)@[^\s@]+\.[A-Za-z0-9]{2,})", kTagMatchLimit);
  const auto& re = which == TagPattern::Slack ? kSlack : kFile;
  return re ? &*re : nullptr;
}

}  // namespace

std::vector<TagMatch> find_tags(std::string_view text, TagPattern which) {
  const core::Regex* re = tag_pattern(which);
  std::vector<TagMatch> out;
  if (!re) return out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto found = re->find(text, start);
    if (!found || !*found) break;  // no further tag, or a search that failed (the match limit)
    const auto& m = **found;
    out.push_back({m.begin(), m.end(), std::string(text.substr(m.begin(), m.end() - m.begin()))});
    start = m.end() > m.begin() ? m.end() : m.end() + 1;
  }
  return out;
}

}  // namespace tivro::pasteboard
