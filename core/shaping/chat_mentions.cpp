#include "core/shaping/chat_mentions.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/ascii.h"
#include "core/regex.h"
#include "core/utf8.h"

namespace tivro::core::shaping::chat_mentions {

namespace {

// Far above what a line of chat text needs; a pathological line fails its search instead of stalling.
constexpr MatchLimit kMentionMatchLimit{1'000'000};

// An "@" at the start or after white space or an opening bracket, followed by capitalised words.
const Regex& at_mention_re() {
  static const Regex re = [] {
    auto compiled = Regex::compile(
        R"((?P<prefix>(?:^|[\s\(\[\{]))@(?P<name>[\p{Lu}][\p{L}\p{M}\.'-]*(?:\s+[\p{Lu}][\p{L}\p{M}\.'-]*)*))",
        kMentionMatchLimit);
    if (!compiled) std::abort();  // invalid at-mention regex: a programming error
    return std::move(*compiled);
  }();
  return re;
}

// Leading blanks of a line: ASCII white space except the line feed.
std::string_view trim_leading_white(std::string_view s) {
  return ascii_trim_start(s, " \t\r\f\v");
}

bool looks_like_code_line(std::string_view content) {
  if (content.starts_with("    ") || content.starts_with("\t")) return true;
  const auto t = trim_leading_white(content);
  for (std::string_view p : {"/*", "//", "fn ", "let ", "var ", "const ", "class "})
    if (t.starts_with(p)) return true;
  return content.find("=>") != std::string_view::npos;
}

bool blank(std::string_view text) {
  for (char32_t cp : decode_utf8(text))
    if (!is_unicode_white_space(cp)) return false;
  return true;
}

std::string strip_in_content(std::string_view content, const MentionKeys& keys) {
  std::string out;
  std::size_t at = 0;
  std::size_t copied = 0;
  while (at <= content.size()) {
    const auto found = at_mention_re().find(content, at);
    if (!found || !*found) break;  // no further mention, or a text the matcher cannot search
    const auto& m = **found;
    const auto whole_start = m.begin(), whole_end = m.end();
    const auto prefix_end = m.groups[1]->second;
    const std::string_view name = *m.group(content, 2);
    if (is_mentionable(name, keys)) {
      out.append(content.substr(copied, prefix_end - copied));  // text before and the prefix
      out.append(name);                                         // the "@" disappears
      copied = whole_end;
    }
    at = whole_end > whole_start ? whole_end : whole_end + 1;
  }
  out.append(content.substr(copied));
  return out;
}

}  // namespace

std::string mention_key(std::string_view name) {
  std::string key;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    std::string lowered;
    icu::UnicodeString::fromUTF8(word).toLower().toUTF8String(lowered);
    if (!key.empty()) key.push_back(' ');
    key += lowered;
    word.clear();
  };
  for (char32_t cp : decode_utf8(name)) {
    if (is_unicode_white_space(cp)) {
      flush();
    } else {
      append_utf8(word, cp);
    }
  }
  flush();
  return key;
}

void add_mention_key(MentionKeys& keys, std::string_view name) {
  if (auto key = mention_key(name); !key.empty()) keys.insert(std::move(key));
  std::string first;
  for (char32_t cp : decode_utf8(name)) {
    if (is_unicode_white_space(cp)) {
      if (!first.empty()) break;
      continue;
    }
    append_utf8(first, cp);
  }
  if (auto key = mention_key(first); !key.empty()) keys.insert(std::move(key));
}

bool is_mentionable(std::string_view name, const MentionKeys& keys) {
  bool has_lower = false;
  for (char32_t cp : decode_utf8(name))
    if (u_isULowercase(static_cast<UChar32>(cp))) {
      has_lower = true;
      break;
    }
  return has_lower && keys.contains(mention_key(name));
}

std::string strip_chat_mentions_with_keys(std::string_view text, const MentionKeys& keys) {
  if (keys.empty() || blank(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool in_fence = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
    text.remove_prefix(line.size());
    std::string_view content = line;
    std::string_view ending;
    if (!content.empty() && content.back() == '\n') {
      content.remove_suffix(1);
      ending = "\n";
      if (!content.empty() && content.back() == '\r') {
        content.remove_suffix(1);
        ending = "\r\n";
      }
    }
    if (trim_leading_white(content).starts_with("```")) {
      in_fence = !in_fence;
      out.append(line);
    } else if (in_fence || looks_like_code_line(content)) {
      out.append(line);
    } else {
      out += strip_in_content(content, keys);
      out.append(ending);
    }
  }
  return out;
}

}  // namespace tivro::core::shaping::chat_mentions
