#pragma once
// Mode and destination names shared by the command surface and the stop pipeline.

#include <optional>
#include <string>
#include <string_view>

namespace tivro::commands::recording::command_surface {

// Trimmed and lower-cased: "email" -> "email", "message" -> "chat", anything else -> "doc".
std::string normalize_style_group_name(std::string_view mode);

// "editor" in any ASCII case -> "doc"; any other name unchanged.
std::string normalize_mode_alias(std::string_view name);

// Exact: "email" -> "email"; "chat", "doc", "summary", "editor" -> "clean"; else none.
std::optional<std::string> rewrite_mode_for_destination(std::string_view destination);

}  // namespace tivro::commands::recording::command_surface
