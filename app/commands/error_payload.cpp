#include "app/commands/error_payload.h"

namespace tivro::commands {

void to_json(core::Json& out, const CommandErrorPayload& payload) {
  // Pages have always received the keys in byte order.
  out = core::Json::object();
  out["code"] = payload.code;
  if (payload.details) out["details"] = *payload.details;
  out["message"] = payload.message;
}

}  // namespace tivro::commands
