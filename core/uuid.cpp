#include "core/uuid.h"

#include <uuid/uuid.h>

#include <algorithm>

namespace tivro::core {

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string format_uuid(std::span<const std::uint8_t, 16> bytes) {
  uuid_t id;
  std::copy(bytes.begin(), bytes.end(), id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace tivro::core
