#pragma once
// The structured error of a command, for failures a page must tell apart by a stable code rather than
// by their text. Every other command error is a plain text.

#include <optional>
#include <string>

#include "core/json.h"

namespace tivro::commands {

struct CommandErrorPayload {
  std::string code;
  std::string message;
  std::optional<std::string> details;

  static CommandErrorPayload make(std::string code, std::string message) {
    return {std::move(code), std::move(message), std::nullopt};
  }
  static CommandErrorPayload with_details(std::string code, std::string message, std::string details) {
    return {std::move(code), std::move(message), std::move(details)};
  }

  bool operator==(const CommandErrorPayload&) const = default;
};

// {"code", "details" (only when present), "message"}; keys in byte order, details never written as null.
void to_json(core::Json& out, const CommandErrorPayload& payload);

}  // namespace tivro::commands
