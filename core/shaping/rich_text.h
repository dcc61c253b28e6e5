#pragma once
// Styled text runs and their clipboard forms. The HTML is escaped and the RTF well-formed for any
// input text: both are built only from these runs, never by passing model output through.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivro::core::shaping {

// One run of text with its emphasis. Line breaks are "\n" inside the text.
struct RichSegment {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool operator==(const RichSegment&) const = default;
};

// Plain text of the runs, in order.
std::string segments_plain_text(const std::vector<RichSegment>& segments);

// True when some run carries emphasis.
bool segments_have_emphasis(const std::vector<RichSegment>& segments);

// HTML fragment of the runs (UTF-8, entities escaped, line breaks as <br>); absent without runs.
std::optional<std::string> segments_to_html(const std::vector<RichSegment>& segments);

// RTF document of the runs (7-bit, \uN escapes for everything outside ASCII); absent without runs.
std::optional<std::string> segments_to_rtf(const std::vector<RichSegment>& segments);

// Escapes text for HTML content and attribute values (& < > " ').
std::string escape_html(std::string_view text);

}  // namespace tivro::core::shaping
