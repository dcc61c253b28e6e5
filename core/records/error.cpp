#include "core/records/error.h"

namespace tivro::core::records {

std::string RecordError::display() const {
  switch (kind) {
    case Kind::Storage:
      return "storage error: " + text;
    case Kind::Invalid:
      return "invalid record: " + text;
    case Kind::NotFound:
      return "record " + text + " not found";
    case Kind::Erased:
      return "record " + text + " was erased";
    case Kind::AlreadyExists:
      return "record " + text + " already exists";
    case Kind::StaleGeneration:
      return "input " + text + " changed since the job started; result discarded";
    case Kind::InvalidTransition:
      return "sent text cannot move from " + text + " to " + to;
    case Kind::SchemaTooNew:
      return "record store schema " + std::to_string(found) + " is newer than this build (" +
             std::to_string(supported) + ")";
    case Kind::Unsupported:
      return text + " are not supported before sync";
  }
  return text;
}

}  // namespace tivro::core::records
