#pragma once
// What the interface shows about history encryption.

#include "core/json.h"

namespace tivro::history::security {

struct EncryptionStatus {
  bool enabled = false;
  bool locked = false;
  bool pending_migration = false;
  bool operator==(const EncryptionStatus&) const = default;
};

inline core::Json to_json(const EncryptionStatus& s) {
  return core::Json{{"enabled", s.enabled}, {"locked", s.locked}, {"pending_migration", s.pending_migration}};
}

}  // namespace tivro::history::security
