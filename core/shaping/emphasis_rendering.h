#pragma once
// Rendering of delivered text for its destination: plain text always, and for rich destinations
// markup with asterisks, sanitised HTML and RTF built from styled runs.
//
// Emphasis modes: "none", "markdown_asterisk", "markdown_double_asterisk", "rich_text_html"; any
// other value (or none) renders plain text only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shaping/rich_text.h"

namespace tivro::core::shaping {

// The text to insert and its optional rich forms.
struct DeliveryRendering {
  std::string plain;
  std::optional<std::string> markup;
  std::optional<std::string> html;
  std::optional<std::string> rtf;
  std::vector<RichSegment> segments;
  bool operator==(const DeliveryRendering&) const = default;
};

// The parsed rendering of an assistant reply.
struct AssistantRendering {
  std::string semantic_source;  // the reply with its markup, entities decoded when not structured
  std::string plain;
  DeliveryRendering rich;  // the "rich_text_html" rendering when the reply is semantic
  bool semantic = false;
  bool operator==(const AssistantRendering&) const = default;
};

// Plain text with line endings unified to "\n", other control characters (except tab) and byte
// order marks removed, and malformed UTF-8 replaced by U+FFFD.
std::string normalize_plain(std::string_view text);

// Plain rendering of the normalised text.
DeliveryRendering normalized_plain_text(std::string_view text);

// Runs of a text whose emphasis is written as **bold** or *italic*. A marker counts only when it
// hugs a word on the inside and is not glued to a letter or digit on the outside ("2*3*4" stays).
std::vector<RichSegment> parse_markdown_emphasis(std::string_view text);

bool has_renderable_emphasis_markers(std::string_view text);

// Renders a text with asterisk emphasis for the mode. Without renderable markers the text is
// returned as normalised plain text unchanged.
DeliveryRendering render_markdown_emphasis(std::string_view text, std::optional<std::string_view> mode);

// The plain text of a semantic clean-up output.
std::string local_semantic_plain_text(std::string_view source);

// Renders a semantic clean-up output for the mode.
DeliveryRendering render_local_semantic_output(std::string_view source, std::optional<std::string_view> mode);

// The rendering of an assistant reply; none when the reply is blank.
std::optional<AssistantRendering> render_assistant_output(std::string_view text);

}  // namespace tivro::core::shaping
