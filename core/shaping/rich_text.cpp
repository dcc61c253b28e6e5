#include "core/shaping/rich_text.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace tivro::core::shaping {

namespace {

bool is_dropped_control(char32_t cp) {
  if (cp == U'\n' || cp == U'\t') return false;
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
}

void append_html_char(std::string& out, char32_t cp) {
  switch (cp) {
    case U'&':
      out += "&amp;";
      return;
    case U'<':
      out += "&lt;";
      return;
    case U'>':
      out += "&gt;";
      return;
    case U'"':
      out += "&quot;";
      return;
    case U'\'':
      out += "&#39;";
      return;
    case U'\n':
      out += "<br>";
      return;
    default:
      break;
  }
  if (is_dropped_control(cp)) return;
  append_utf8(out, cp);
}

void append_rtf_unit(std::string& out, char16_t unit) {
  // RTF takes a signed 16-bit value; "?" is the one-character fallback that \uc1 announces.
  out += fmt::format("\\u{}?", static_cast<int>(static_cast<int16_t>(unit)));
}

void append_rtf_char(std::string& out, char32_t cp) {
  if (cp == U'\\' || cp == U'{' || cp == U'}') {
    out.push_back('\\');
    out.push_back(static_cast<char>(cp));
  } else if (cp == U'\n') {
    out += "\\line ";
  } else if (cp == U'\t') {
    out += "\\tab ";
  } else if (is_dropped_control(cp)) {
    return;
  } else if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x10000) {
    append_rtf_unit(out, static_cast<char16_t>(cp));
  } else {
    const char32_t v = cp - 0x10000;
    append_rtf_unit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
    append_rtf_unit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
}

}  // namespace

std::string segments_plain_text(const std::vector<RichSegment>& segments) {
  std::string out;
  for (const auto& s : segments) out += s.text;
  return out;
}

bool segments_have_emphasis(const std::vector<RichSegment>& segments) {
  for (const auto& s : segments)
    if ((s.bold || s.italic) && !s.text.empty()) return true;
  return false;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : decode_utf8(text)) append_html_char(out, cp);
  return out;
}

std::optional<std::string> segments_to_html(const std::vector<RichSegment>& segments) {
  if (segments.empty()) return std::nullopt;
  std::string out = "<meta charset=\"utf-8\">";
  for (const auto& s : segments) {
    if (s.bold) out += "<strong>";
    if (s.italic) out += "<em>";
    for (char32_t cp : decode_utf8(s.text)) append_html_char(out, cp);
    if (s.italic) out += "</em>";
    if (s.bold) out += "</strong>";
  }
  return out;
}

std::optional<std::string> segments_to_rtf(const std::vector<RichSegment>& segments) {
  if (segments.empty()) return std::nullopt;
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\\f0\\fs24 ";
  for (const auto& s : segments) {
    const bool styled = s.bold || s.italic;
    if (styled) {
      out += "{";
      if (s.bold) out += "\\b";
      if (s.italic) out += "\\i";
      out += " ";
    }
    for (char32_t cp : decode_utf8(s.text)) append_rtf_char(out, cp);
    if (styled) out += "}";
  }
  out += "}";
  return out;
}

}  // namespace tivro::core::shaping
