#pragma once
// The rich flavours written to the clipboard beside plain text.

#include <optional>
#include <string>
#include <vector>

#include "core/shaping/rich_text.h"

namespace tivro::pasteboard {

struct RichClipboardPayload {
  std::vector<core::shaping::RichSegment> segments;

  bool has_rich_content() const { return !segments.empty(); }
  // HTML flavour; absent when the payload has no rich content.
  std::optional<std::string> to_html() const { return core::shaping::segments_to_html(segments); }
  // RTF flavour; absent when the payload has no rich content.
  std::optional<std::string> to_rtf() const { return core::shaping::segments_to_rtf(segments); }
};

}  // namespace tivro::pasteboard
