#pragma once
// Text with bold emphasis spans and its three clipboard flavours: plain text, HTML and RTF. Also the
// patterns that find mention tags and file tags in a text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pasteboard/settings.h"
#include "core/json.h"

namespace tivro::pasteboard {

struct RichTextSegment {
  std::string text;
  bool bold = false;
  bool operator==(const RichTextSegment&) const = default;
};

// `html` and `rtf` are renderings supplied by whoever built the payload. A supplied HTML is reduced
// to a small allow-list of tags without attributes, and a supplied RTF is kept only when it is this
// program's own rendering of the segments: pages may pass markup that carries scripts, remote images
// or embedded objects, and none of that may reach another application's editor.
struct RichClipboardPayload {
  std::vector<RichTextSegment> segments;
  std::optional<std::string> html;
  std::optional<std::string> rtf;
  bool operator==(const RichClipboardPayload&) const = default;
};

core::Json to_json(const RichClipboardPayload& payload);
[[nodiscard]] std::expected<RichClipboardPayload, core::JsonError> rich_payload_from_json(
    const core::Json& json);

std::string plain_text(const RichClipboardPayload& payload);
std::optional<RichClipboardPayload> with_newline_handling(const RichClipboardPayload& payload,
                                                          NewlineHandling handling);
std::optional<std::string> to_html(const RichClipboardPayload& payload);
std::optional<std::string> to_rtf(const RichClipboardPayload& payload);
std::string process_newlines(std::string_view text, NewlineHandling handling);
std::string collapse_newlines(std::string_view text, bool& carry);
void rtf_escape(std::string_view text, std::string& out);

// HTML reduced to text with <strong>, <b>, <em>, <i>, <br> and <p> only, attributes dropped; other
// tags are removed with their content for script and style, else only the tag itself.
std::string sanitize_html(std::string_view html);
// The RTF this program renders for the payload's segments (ignores any supplied rtf).
std::optional<std::string> render_rtf_from_segments(const RichClipboardPayload& payload);

// A tag found in a text: byte range and the tag's text (with its leading "@" or "#").
struct TagMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};
enum class TagPattern { Slack, File };
// Tags stand at the start of the text or after white space, so that e-mail addresses
// ("ann@example.com") and in-word characters are never taken for tags; a "#" tag needs a non-digit
// ("#42" is an issue number, not a channel).
std::vector<TagMatch> find_tags(std::string_view text, TagPattern pattern);

}  // namespace tivro::pasteboard
