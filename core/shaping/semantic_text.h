#pragma once
// Reading of a clean-up model's structured reply: an HTML subset (paragraphs, headings, lists, bold,
// italic, line breaks), possibly inside a code fence or a JSON object with an "html" field. Unknown
// tags are dropped (their text kept), so nothing the model writes reaches a destination as markup.

#include <string>
#include <string_view>
#include <vector>

#include "core/shaping/rich_text.h"

namespace tivro::core::shaping {

struct SemanticBlock {
  enum class Kind { Paragraph, Heading, BulletItem, NumberedItem };
  Kind kind = Kind::Paragraph;
  int number = 0;  // position of a numbered item, from 1
  std::vector<RichSegment> runs;
  bool operator==(const SemanticBlock&) const = default;
};

struct SemanticDocument {
  std::vector<SemanticBlock> blocks;

  struct Parsed;
  // Parses a clean-up reply; `structured` tells whether it held recognised markup.
  static Parsed parse_cleanup_output(std::string_view text);

  // The document laid out as plain text: paragraphs apart by a blank line, list items one a line
  // ("- " or "N. ").
  std::string plain_text() const;
  // The same layout as styled runs (headings bold).
  std::vector<RichSegment> segments() const;
  // The same layout with emphasis written as asterisks (`marker` is "*" or "**").
  std::string markup(std::string_view marker) const;
};

struct SemanticDocument::Parsed {
  SemanticDocument document;
  bool structured = false;
};

// Decodes the HTML entities a model writes: &lt; &gt; &amp; &quot; &apos; &#39; &nbsp; and numeric
// references. Unknown entities stay as written.
std::string decode_html_entities(std::string_view text);

}  // namespace tivro::core::shaping
