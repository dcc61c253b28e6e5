#include "core/shaping/emphasis_rendering.h"

#include <cctype>

#include "core/shaping/semantic_text.h"
#include "core/utf8.h"

namespace tivro::core::shaping {

namespace {

bool is_word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u >= 0x80;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Finds the closing marker of a span opened at `open` with `width` asterisks; npos when none.
std::size_t find_close(std::string_view t, std::size_t open, std::size_t width) {
  const std::size_t start = open + width;
  if (start >= t.size() || is_space(t[start]) || t[start] == '*') return std::string_view::npos;
  for (std::size_t k = start + 1; k + width <= t.size(); ++k) {
    if (t[k] == '\n') return std::string_view::npos;
    if (t.compare(k, width, std::string(width, '*')) != 0) continue;
    if (is_space(t[k - 1]) || t[k - 1] == '*') continue;
    const std::size_t after = k + width;
    if (after < t.size() && (t[after] == '*' || is_word_char(t[after]))) continue;
    return k;
  }
  return std::string_view::npos;
}

void push_run(std::vector<RichSegment>& runs, std::string text, bool bold, bool italic) {
  if (text.empty()) return;
  if (!runs.empty() && runs.back().bold == bold && runs.back().italic == italic) {
    runs.back().text += text;
  } else {
    runs.push_back(RichSegment{std::move(text), bold, italic});
  }
}

bool is_mode(std::optional<std::string_view> mode, std::string_view name) {
  return mode && *mode == name;
}

DeliveryRendering render_runs(std::vector<RichSegment> runs, std::string_view plain,
                              std::optional<std::string> markup_single,
                              std::optional<std::string> markup_double,
                              std::optional<std::string_view> mode) {
  DeliveryRendering r;
  r.plain = std::string(plain);
  if (is_mode(mode, "markdown_asterisk")) {
    r.markup = std::move(markup_single);
  } else if (is_mode(mode, "markdown_double_asterisk")) {
    r.markup = std::move(markup_double);
  } else if (is_mode(mode, "rich_text_html") && !runs.empty()) {
    r.html = segments_to_html(runs);
    r.rtf = segments_to_rtf(runs);
    r.segments = std::move(runs);
  }
  return r;
}

std::string runs_markup(const std::vector<RichSegment>& runs, std::string_view marker) {
  SemanticDocument doc;
  doc.blocks.push_back(SemanticBlock{SemanticBlock::Kind::Paragraph, 0, runs});
  return doc.markup(marker);
}

}  // namespace

std::string normalize_plain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto cps = decode_utf8(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == U'\r') {
      out.push_back('\n');
      if (i + 1 < cps.size() && cps[i + 1] == U'\n') ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out.push_back('\n');
    } else if (cp == U'\n' || cp == U'\t') {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0xFEFF) {
      continue;
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

DeliveryRendering normalized_plain_text(std::string_view text) {
  DeliveryRendering r;
  r.plain = normalize_plain(text);
  return r;
}

std::vector<RichSegment> parse_markdown_emphasis(std::string_view text) {
  std::vector<RichSegment> runs;
  std::string pending;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '*' && (i == 0 || !is_word_char(text[i - 1])) && (i == 0 || text[i - 1] != '*')) {
      const std::size_t width = (i + 1 < text.size() && text[i + 1] == '*') ? 2 : 1;
      const auto close = find_close(text, i, width);
      if (close != std::string_view::npos) {
        push_run(runs, std::move(pending), false, false);
        pending.clear();
        auto inner = std::string(text.substr(i + width, close - i - width));
        if (width == 2) {
          // Italic inside bold ("**a *b* c**") keeps its own emphasis.
          for (auto& run : parse_markdown_emphasis(inner))
            push_run(runs, std::move(run.text), true, run.italic);
        } else {
          push_run(runs, std::move(inner), false, true);
        }
        i = close + width;
        continue;
      }
    }
    pending.push_back(text[i++]);
  }
  push_run(runs, std::move(pending), false, false);
  return runs;
}

bool has_renderable_emphasis_markers(std::string_view text) {
  return segments_have_emphasis(parse_markdown_emphasis(normalize_plain(text)));
}

DeliveryRendering render_markdown_emphasis(std::string_view text, std::optional<std::string_view> mode) {
  const std::string normal = normalize_plain(text);
  auto runs = parse_markdown_emphasis(normal);
  if (!segments_have_emphasis(runs)) return normalized_plain_text(normal);
  const std::string plain = segments_plain_text(runs);
  return render_runs(runs, plain, runs_markup(runs, "*"), runs_markup(runs, "**"), mode);
}

std::string local_semantic_plain_text(std::string_view source) {
  return normalize_plain(SemanticDocument::parse_cleanup_output(source).document.plain_text());
}

DeliveryRendering render_local_semantic_output(std::string_view source,
                                               std::optional<std::string_view> mode) {
  const auto parsed = SemanticDocument::parse_cleanup_output(source);
  auto runs = parsed.document.segments();
  for (auto& r : runs) r.text = normalize_plain(r.text);
  const std::string plain = segments_plain_text(runs);
  return render_runs(std::move(runs), plain, parsed.document.markup("*"), parsed.document.markup("**"), mode);
}

std::optional<AssistantRendering> render_assistant_output(std::string_view text) {
  const auto normal = normalize_plain(text);
  if (normal.find_first_not_of(" \t\n") == std::string::npos) return std::nullopt;
  const auto parsed = SemanticDocument::parse_cleanup_output(normal);
  AssistantRendering a;
  a.semantic = parsed.structured;
  if (a.semantic) {
    a.semantic_source = normal;
    a.rich = render_local_semantic_output(normal, "rich_text_html");
    a.plain = a.rich.plain;
  } else {
    a.plain = normalize_plain(decode_html_entities(parsed.document.plain_text()));
    a.semantic_source = a.plain;
    a.rich = normalized_plain_text(a.plain);
  }
  return a;
}

}  // namespace tivro::core::shaping
