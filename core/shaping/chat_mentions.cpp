#include "core/shaping/chat_mentions.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/shaping/utf8.h"

namespace tivro::core::shaping::chat_mentions {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

// An "@" at the start or after white space or an opening bracket, followed by capitalised words.
pcre2_code* at_mention_re() {
  static const std::unique_ptr<pcre2_code, CodeDeleter> code([] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto* c = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(
            R"((?P<prefix>(?:^|[\s\(\[\{]))@(?P<name>[\p{Lu}][\p{L}\p{M}\.'-]*(?:\s+[\p{Lu}][\p{L}\p{M}\.'-]*)*))"),
        PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (c == nullptr) std::abort();  // invalid at-mention regex: a programming error
    return c;
  }());
  return code.get();
}

bool is_white(char32_t cp) {
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view trim_leading_white(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\f' ||
                        s.front() == '\v'))
    s.remove_prefix(1);
  return s;
}

bool looks_like_code_line(std::string_view content) {
  if (starts_with(content, "    ") || starts_with(content, "\t")) return true;
  const auto t = trim_leading_white(content);
  for (std::string_view p : {"/*", "//", "fn ", "let ", "var ", "const ", "class "})
    if (starts_with(t, p)) return true;
  return content.find("=>") != std::string_view::npos;
}

bool blank(std::string_view text) {
  for (char32_t cp : decode_utf8(text))
    if (!is_white(cp)) return false;
  return true;
}

std::string strip_in_content(std::string_view content, const MentionKeys& keys) {
  std::string out;
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
      pcre2_match_data_create_from_pattern(at_mention_re(), nullptr), pcre2_match_data_free);
  PCRE2_SIZE at = 0;
  PCRE2_SIZE copied = 0;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(content.data());
  while (at <= content.size()) {
    const int rc = pcre2_match(at_mention_re(), subject, content.size(), at, 0, md.get(), nullptr);
    if (rc < 0) break;
    const auto* ov = pcre2_get_ovector_pointer(md.get());
    const auto whole_start = ov[0], whole_end = ov[1];
    const auto prefix_end = ov[3];
    const auto name_start = ov[4], name_end = ov[5];
    const std::string_view name = content.substr(name_start, name_end - name_start);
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
    if (is_white(cp)) {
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
    if (is_white(cp)) {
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
    if (starts_with(trim_leading_white(content), "```")) {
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
