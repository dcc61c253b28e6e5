#include "app/commands/recording/stop/emphasis.h"

#include <algorithm>
#include <array>

#include "core/ascii.h"

namespace tivro::commands::recording {

std::string normalized_mode(std::string_view mode) {
  return core::ascii_lower(core::ascii_trim(mode, " \t\r\n"));
}

bool uses_semantic_writing_output(std::string_view mode) {
  static constexpr std::array<std::string_view, 5> kModes{"clean", "message", "email", "note", "translate"};
  return std::ranges::find(kModes, normalized_mode(mode)) != kModes.end();
}

std::optional<EmphasisModes> resolve_emphasis_modes_for_request(bool use_cloud, std::string_view mode,
                                                                std::string_view delivery_mode) {
  const auto m = normalized_mode(mode);
  if (m != "assistant" && !uses_semantic_writing_output(m)) return std::nullopt;
  EmphasisModes out;
  out.delivery_mode = delivery_mode.empty() ? "none" : std::string(delivery_mode);
  if (use_cloud && m != "assistant")
    out.emphasis_mode = out.delivery_mode == "none" ? "none" : "rich_text_html";
  return out;
}

std::optional<std::string> resolve_emphasis_mode_for_request(bool use_cloud, std::string_view mode,
                                                             std::string_view delivery_mode) {
  auto modes = resolve_emphasis_modes_for_request(use_cloud, mode, delivery_mode);
  if (!modes) return std::nullopt;
  return modes->emphasis_mode;
}

bool should_resolve_browser_emphasis_target(std::string_view destination, std::string_view mode) {
  return destination == "chat" || destination == "email" || normalized_mode(mode) == "assistant" ||
         uses_semantic_writing_output(mode);
}

}  // namespace tivro::commands::recording
