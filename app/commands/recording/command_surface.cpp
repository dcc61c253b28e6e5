#include "app/commands/recording/command_surface.h"

#include "app/commands/recording/stop_emphasis.h"

namespace tivro::commands::recording::command_surface {

std::string normalize_style_group_name(std::string_view mode) {
  const auto m = normalized_mode(mode);
  if (m == "email") return "email";
  if (m == "message") return "chat";
  return "doc";
}

std::string normalize_mode_alias(std::string_view name) {
  if (normalized_mode(name) == "editor" && name.size() == 6) return "doc";
  return std::string(name);
}

std::optional<std::string> rewrite_mode_for_destination(std::string_view destination) {
  if (destination == "email") return "email";
  if (destination == "chat" || destination == "doc" || destination == "summary" || destination == "editor")
    return "clean";
  return std::nullopt;
}

}  // namespace tivro::commands::recording::command_surface
