#include "app/commands/error_payload.h"

namespace tivro::commands {

void to_json(core::Json& out, const CommandErrorPayload& payload) {
  out = core::Json::object();
  out["code"] = payload.code;
  out["message"] = payload.message;
  if (payload.details) out["details"] = *payload.details;
}

}  // namespace tivro::commands
