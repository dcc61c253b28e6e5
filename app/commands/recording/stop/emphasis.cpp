#include "app/commands/recording/stop/emphasis.h"

#include <algorithm>
#include <array>

namespace tivro::commands::recording {

std::string normalized_mode(std::string_view mode) {
  const auto b = mode.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = mode.find_last_not_of(" \t\r\n");
  std::string out(mode.substr(b, e - b + 1));
  std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; });
  return out;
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
