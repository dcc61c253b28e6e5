#pragma once
// Which clean-up modes write semantic (marked-up) output and which emphasis mode a request's
// delivery uses.

#include <optional>
#include <string>
#include <string_view>

namespace tivro::commands::recording {

// The mode trimmed and ASCII-lower-cased.
std::string normalized_mode(std::string_view mode);

// "clean", "message", "email", "note" or "translate".
bool uses_semantic_writing_output(std::string_view mode);

struct EmphasisModes {
  std::string delivery_mode;                 // of the request's destination; "none" by default
  std::optional<std::string> emphasis_mode;  // "none" or "rich_text_html" on the cloud route
};

// None unless the mode is "assistant" or a semantic writing mode. The emphasis mode is set only on
// the cloud route and never for "assistant": "none" when the destination's delivery mode is "none",
// else "rich_text_html".
std::optional<EmphasisModes> resolve_emphasis_modes_for_request(bool use_cloud, std::string_view mode,
                                                                std::string_view delivery_mode);

std::optional<std::string> resolve_emphasis_mode_for_request(bool use_cloud, std::string_view mode,
                                                             std::string_view delivery_mode);

// The destination is "chat" or "email", the mode is "assistant", or the mode writes semantic output.
bool should_resolve_browser_emphasis_target(std::string_view destination, std::string_view mode);

}  // namespace tivro::commands::recording
