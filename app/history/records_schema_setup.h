#pragma once
// Brings the records tables of a history database into being on its opening connection.

#include <expected>

#include "core/records/sqlcipher.h"

namespace tivro::history {

[[nodiscard]] std::expected<void, core::records::RecordError> setup_records_schema(
    core::records::Connection& connection);

}  // namespace tivro::history
